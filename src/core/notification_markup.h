#pragma once

#include <string>
#include <string_view>

namespace vomlar {

// A notification body as text for a notification server that reads its body as markup ("body-
// markup"): a friend's message must not be able to style, hide or fake parts of what is shown.
std::string escape_body_markup(std::string_view text);

} // namespace vomlar

#pragma once
#include <string>

namespace vomlar::wallet_page {

// The browser page of the sign-in hand-off for `id` (already checked), or the page
// that says the link is broken when `id` is empty.
std::string html(const std::string& id, const std::string& code);
const std::string& script();
const std::string& style();

} // namespace vomlar::wallet_page

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace vomlar::gtk {

using FindPageAsset = std::function<std::optional<std::string_view>(std::string_view path)>;

// Serves the compiled-in launcher page as "vomlar-app://localhost/…", a secure origin, with
// the content security policy sent as a response header on every file.
void register_app_scheme(WebKitWebContext*, FindPageAsset, std::string content_security_policy);

std::string content_type_for(std::string_view path);

} // namespace vomlar::gtk

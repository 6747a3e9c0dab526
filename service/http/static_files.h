#pragma once
// Serves a folder under a URL prefix: index.html for the folder itself, no listings,
// nothing outside the folder.

#include "http/router.h"

#include <string>

namespace vomlar::http {

void serve_folder(Router& router, const std::string& prefix, const std::string& root);
std::string content_type_for(const std::string& path);

} // namespace vomlar::http

#pragma once
#include <optional>
#include <string>
#include <vector>

namespace vomlar::upstream {

struct Response {
    long status = 0;
    std::string body;
};

// A plain HTTP(S) call with a time limit; nothing when the server cannot be reached.
std::optional<Response> fetch(const std::string& method, const std::string& url, const std::string& body,
    const std::vector<std::string>& headers, int timeout_seconds);

std::string url_encode(const std::string& text);

} // namespace vomlar::upstream

#pragma once
#include <cstdint>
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

// Calls made by fetch() since the start, and those that got no answer or a 5xx, for /metrics.
struct CallCounts {
    std::uint64_t calls = 0, failures = 0;
};
CallCounts call_counts();

} // namespace vomlar::upstream

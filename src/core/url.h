#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vomlar {

// An absolute address split into its parts. Only what the launcher's rules look at.
struct Url {
    std::string scheme; // lower case
    std::string host; // lower case, without brackets
    std::optional<int> port;
    std::string path; // "/" when the address has none
    std::optional<std::string> query; // without "?"
    std::optional<std::string> fragment; // without "#"

    // host, or host:port when a port is given
    std::string authority() const;
    std::string to_string() const;
};

// Parses scheme://[userinfo@]host[:port][/path][?query][#fragment]. Returns nothing for text
// that is not an absolute hierarchical address (no scheme, no host, bad port, spaces).
std::optional<Url> parse_url(std::string_view text);

// application/x-www-form-urlencoded, as browsers write a query pair.
std::string form_encode(std::string_view text);
std::string form_decode(std::string_view text);

// The decoded value of the first pair named `name` in a form-encoded query.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

} // namespace vomlar

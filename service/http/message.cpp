/*
 * Looks up request fields, fills in responses, and decodes the percent-escapes of paths and query
 * strings. The lookups answer an empty string for a missing name, so a caller that must tell
 * missing from empty asks has_header or has_param. parse_query splits the text and passes each
 * half of a pair through decode_url; both return false at the first broken escape and can leave
 * partial output behind.
 */
#include "http/message.h"

#include "crypto/hashes.h"

#include <algorithm>
#include <strings.h>

namespace vomlar::http {

bool NoCase::operator()(const std::string& a, const std::string& b) const
{
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Request::get_header_value(const std::string& name) const
{
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

std::string Request::get_param_value(const std::string& key) const
{
    auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
}

// Replaces a value in place, whatever the case of the name, so the header keeps its position and
// its first spelling.
void Response::set_header(const std::string& name, const std::string& value)
{
    for (auto& [key, existing] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) {
            existing = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void Response::set_content(std::string content, const std::string& type)
{
    body = std::move(content);
    content_type = type;
}

void Response::set_redirect(const std::string& location, int code)
{
    status = code;
    set_header("Location", location);
}

bool decode_url(const std::string& text, bool plus_is_space, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 fails, while
            // "%41" passes and gives 4 * 16 + 1 = 65, 'A'.
            if (i + 2 >= text.size())
                return false;
            int high = crypto::hex_digit(text[i + 1]), low = crypto::hex_digit(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

bool parse_query(const std::string& query, std::map<std::string, std::string>& params)
{
    size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        if (end > start) {
            auto pair = query.substr(start, end - start);
            auto equals = pair.find('=');
            std::string key, value;
            // Splitting comes before decoding, so an escaped %26 or %3D stays inside its key or
            // value. Without '=', equals is npos and substr takes the whole pair: "a" becomes a
            // key with an empty value.
            if (!decode_url(pair.substr(0, equals), true, key))
                return false;
            if (equals != std::string::npos && !decode_url(pair.substr(equals + 1), true, value))
                return false;
            params.emplace(std::move(key), std::move(value));
        }
        start = end + 1;
    }
    return true;
}

} // namespace vomlar::http

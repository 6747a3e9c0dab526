/*
 * Splits absolute addresses into parts, puts them back together, and reads and writes form-encoded
 * text. parse_url cuts from the right end inwards, fragment, query, path, then the authority, and
 * gives up at the first part that breaks a rule. query_value works on a raw query such as
 * Url::query and decodes each pair itself, so it must not be handed decoded text.
 */
#include "core/url.h"

#include <algorithm>
#include <cctype>

namespace vomlar {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // The unsigned parameter matters: tolower is undefined for negative char values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool valid_scheme(std::string_view s)
{
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    return std::all_of(
        s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// The value 0 to 15, or -1 for other characters, which form_decode uses as its test for a valid
// escape.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string Url::authority() const
{
    // The parser strips the brackets, so they return here: host "::1" with port 8080 gives
    // "[::1]:8080".
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return port ? h + ":" + std::to_string(*port) : h;
}

std::string Url::to_string() const
{
    std::string out = scheme + "://" + authority() + path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::optional<Url> parse_url(std::string_view text)
{
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f)
            return std::nullopt;
    }
    auto colon = text.find("://");
    if (colon == std::string_view::npos || !valid_scheme(text.substr(0, colon)))
        return std::nullopt;

    Url url;
    url.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 3);

    // The fragment goes first because it may contain "?", and the query before the path because it
    // may contain "/".
    auto fragment_at = rest.find('#');
    if (fragment_at != std::string_view::npos) {
        url.fragment = std::string(rest.substr(fragment_at + 1));
        rest = rest.substr(0, fragment_at);
    }
    auto query_at = rest.find('?');
    if (query_at != std::string_view::npos) {
        url.query = std::string(rest.substr(query_at + 1));
        rest = rest.substr(0, query_at);
    }
    auto path_at = rest.find('/');
    std::string_view authority = rest.substr(0, path_at);
    url.path = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));

    // Browsers read "\" as "/" in web addresses: "https://a.test\@b.test/" is a page on a.test,
    // so any host read past a backslash would be the wrong one.
    if (authority.find('\\') != std::string_view::npos)
        return std::nullopt;
    auto at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority = authority.substr(at + 1);

    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        // For "[::1]:443" the closing bracket is at 4, so the host is the 3 characters "::1" and
        // ":443" is left for the port.
        host = authority.substr(1, close - 1);
        // Brackets hold an IPv6 address and nothing else.
        bool ipv6 = host.find(':') != std::string_view::npos
            && std::all_of(
                host.begin(), host.end(), [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
        if (!ipv6)
            return std::nullopt;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::nullopt;
            port = after.substr(1);
        }
    } else {
        auto port_at = authority.rfind(':');
        if (port_at != std::string_view::npos) {
            host = authority.substr(0, port_at);
            port = authority.substr(port_at + 1);
        }
        // Only a bracketed IPv6 address may hold a colon; "a:b:443" is no host and port.
        if (host.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    if (host.empty())
        return std::nullopt;
    url.host = lower(host);
    // An empty port, as in "a.test:", counts as none given.
    if (!port.empty()) {
        // At most five digits keep stoi within range; 99999 passes here and fails the limit below.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        int value = std::stoi(std::string(port));
        if (value > 65535)
            return std::nullopt;
        url.port = value;
    }
    return url;
}

// Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes: "a b&é" gives
// "a+b%26%C3%A9".
std::string form_encode(std::string_view text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// An incomplete or invalid escape is kept as it stands: "50%" and "%zz" come back unchanged.
std::string form_decode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, the letter A. The index then skips both digits.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name)
{
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        // The key is decoded before the comparison, so "a%2Bb=1" answers to the name "a+b". A pair
        // without "=" yields an empty text, unlike a missing name, which yields nothing.
        if (form_decode(key) == name)
            return form_decode(eq == std::string_view::npos ? std::string_view {} : pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

} // namespace vomlar

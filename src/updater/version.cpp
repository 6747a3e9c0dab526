/*
 * Parses version text into its parts, writes them back and orders two versions. Parsing cuts from
 * the right: the build, then the pre-release, then the three core numbers. It also proves that
 * all-digit pre-release identifiers fit an unsigned long long, which the comparison relies on when
 * it converts them again.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

namespace vomlar {

namespace {

bool is_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<unsigned long long> number(std::string_view s)
{
    // No leading zeros, and no overflow.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars reports an error when the value does not fit, so 18446744073709551616 is refused
    // rather than wrapped.
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// Empty parts are kept, so "1..2" gives three parts and the callers' checks reject the middle one.
std::vector<std::string_view> split(std::string_view s, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        s.remove_prefix(at + 1);
    }
}

} // namespace

std::string SemanticVersion::text() const
{
    std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < prerelease.size(); ++i)
        t += (i ? "." : "-") + prerelease[i];
    if (!build.empty())
        t += "+" + build;
    return t;
}

std::optional<SemanticVersion> parse_version(std::string_view text)
{
    if (text.size() > 256)
        return std::nullopt;
    if (!text.empty() && text[0] == 'v')
        text.remove_prefix(1);
    SemanticVersion v;
    // The build is cut off before the dash search because it may hold dashes itself: "1.2.3+a-b"
    // has the build "a-b" and no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        for (auto part : split(build, '.')) {
            if (!is_identifier(part))
                return std::nullopt;
        }
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to an identifier, as in "1.0.0-x-y".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            // "beta.01" is refused for its leading zero, while "0a" passes because it is not all
            // digits.
            if (!is_identifier(part) || (is_digits(part) && !number(part)))
                return std::nullopt;
            v.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b)
{
    auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = order(a.major, b.major))
        return c;
    if (int c = order(a.minor, b.minor))
        return c;
    if (int c = order(a.patch, b.patch))
        return c;
    // A release is newer than any of its pre-releases.
    if (a.prerelease.empty() || b.prerelease.empty())
        return order(a.prerelease.empty(), b.prerelease.empty());
    // The first differing identifier decides.
    for (size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
        const std::string& x = a.prerelease[i];
        const std::string& y = b.prerelease[i];
        bool xn = is_digits(x), yn = is_digits(y);
        // Two numbers compare by value, so beta.2 is older than beta.10; a number is older than a
        // word, and words compare byte by byte. stoull throws on overflow, so identifiers must
        // have passed parse_version's range check.
        int c = xn && yn ? order(std::stoull(x), std::stoull(y)) : xn ? -1 : yn ? 1 : order(x, y);
        if (c)
            return c;
    }
    // With equal shared identifiers the longer list is newer: 1.0.0-beta is older than
    // 1.0.0-beta.1.
    return order(a.prerelease.size(), b.prerelease.size());
}

} // namespace vomlar

#pragma once
// Small helpers shared by the fuzz targets: input split into lines, checks that abort.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vomlar::fuzz {

// A broken invariant is a finding: say which and stop, so libFuzzer keeps the input.
[[noreturn]] inline void violated(const char* what, std::string_view detail = {})
{
    std::fprintf(stderr, "invariant violated: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool holds, const char* what, std::string_view detail = {})
{
    if (!holds)
        violated(what, detail);
}

// The first `count` lines of the input, then the rest as one piece (possibly empty).
inline std::vector<std::string> split_lines(std::string_view input, size_t count)
{
    std::vector<std::string> parts;
    for (size_t i = 0; i < count; ++i) {
        auto end = input.find('\n');
        if (end == std::string_view::npos) {
            parts.emplace_back(input);
            input = {};
        } else {
            parts.emplace_back(input.substr(0, end));
            input.remove_prefix(end + 1);
        }
    }
    parts.emplace_back(input);
    return parts;
}

// Whether the text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool is_utf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra;
        unsigned long cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const unsigned long smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace vomlar::fuzz

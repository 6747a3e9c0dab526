/*
 * Detects or strips code points that draw nothing or disturb the reading order. Both public
 * functions decode UTF-8 step by step and ask the same classifier, but stripping makes exceptions
 * for requested line feeds and for joiners inside emoji, so its result can still make
 * has_invisible return true.
 */
#include "text/visible_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vomlar::text {
namespace {

constexpr UChar32 kZeroWidthJoiner = 0x200D;
constexpr UChar32 kLineFeed = 0x0A;

bool invisible(UChar32 c)
{
    if (c < 0)
        return true;
    // Unicode classes these fillers as letters, so the category switch below would let them
    // through.
    if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0)
        return true;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
        return true;
    default:
        return false;
    }
}

bool pictograph(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC); }

// Reads the code point at `at` and moves past it; negative for a byte that is not UTF-8.
UChar32 next_code_point(std::string_view text, std::int32_t& at)
{
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
    return c;
}

} // namespace

bool has_invisible(std::string_view utf8)
{
    // The loop has no increment because next_code_point advances `at` itself.
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(utf8.size());)
        if (invisible(next_code_point(utf8, at)))
            return true;
    return false;
}

std::string without_invisible(std::string_view utf8, LineBreaks line_breaks)
{
    std::string out;
    out.reserve(utf8.size());
    // The last code point kept, through any variation selectors and skin tones after it.
    bool after_pictograph = false;
    const auto size = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t at = 0; at < size;) {
        const std::int32_t start = at;
        const UChar32 c = next_code_point(utf8, at);
        bool keep = !invisible(c) || (c == kLineFeed && line_breaks == LineBreaks::Keep);
        // A joiner is a format character and would be dropped; it stays only between two
        // pictographs. The look ahead uses a copy of the position, so the next round still reads
        // that pictograph itself.
        if (c == kZeroWidthJoiner && after_pictograph) {
            std::int32_t peek = at;
            keep = peek < size && pictograph(next_code_point(utf8, peek));
        }
        // Dropped code points leave after_pictograph alone, since they do not separate anything in
        // the output.
        if (!keep)
            continue;
        out.append(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
        // In U+1F469 U+1F3FD U+200D U+1F4BB the first sets the flag, the skin tone preserves it,
        // and the joiner is kept because a pictograph follows.
        if (pictograph(c))
            after_pictograph = true;
        else if (c != kZeroWidthJoiner && u_charType(c) != U_NON_SPACING_MARK && !(c >= 0x1F3FB && c <= 0x1F3FF))
            after_pictograph = false;
    }
    return out;
}

} // namespace vomlar::text

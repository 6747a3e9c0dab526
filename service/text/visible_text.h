#pragma once
// Text one player shows to others (names, messages, presence) must read as what it is. These
// code points draw nothing or reorder what follows, so they can make one name pass for another
// ("Admin\u202Eexe.tab" shows as "Adminbat.exe"):
// - general categories Cc (controls), Cf (format: bidi embeddings, overrides and isolates,
//   LRM/RLM/ALM, zero-width space and joiners, word joiner, BOM, soft hyphen, tags, …),
//   Co (private use), Cs (surrogates) and Cn (unassigned in the service's Unicode tables);
// - the hangul fillers U+115F, U+1160, U+3164 and U+FFA0, letters that draw as blank space.
// Text that is not UTF-8 counts as invisible throughout.

#include <string>
#include <string_view>

namespace vomlar::text {

// True when `utf8` holds any of the code points above (or is not UTF-8).
bool has_invisible(std::string_view utf8);

enum class LineBreaks { Keep, Drop };

// `utf8` without those code points. A zero-width joiner between two pictographs stays, so
// emoji sequences (family, profession, flag-with-sign) keep joining; line feeds stay when asked.
std::string without_invisible(std::string_view utf8, LineBreaks line_breaks);

} // namespace vomlar::text

/*
 * Builds the list of scripts a game window runs, by filling templates with values turned into
 * script literals. The overload taking `App` gathers the launch values from the running launcher
 * and passes them to the other, which picks templates by the catalogue entry's fields. Text from
 * outside is first cleaned, checked or escaped by the helpers here, because `fill_template`
 * inserts values exactly as they are.
 */
#include "core/script_composer.h"

#include "core/language.h"

#include "core/app.h"
#include "core/assets.h"
#include "core/game_origins.h"
#include "core/url.h"

#include <cmath>
#include <cstdint>

namespace vomlar {

namespace {

using nlohmann::json;

// Goes into the template without quotes, unlike the values that pass through `script_json`.
constexpr std::string_view k_version = "0.7.3";
constexpr std::size_t k_player_name_limit = 32;

// Decodes one UTF-8 sequence at `i`, advancing it; each malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    // The lead byte's high bits give the number of bytes that follow: 0xE2 shifted by 4 is 0xE, so
    // 2. A stray continuation byte such as 0x80 matches no pattern and gives -1.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    // The second test catches a sequence cut off by the end of the text, before any byte past it
    // is read.
    if (extra < 0 || i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead's payload bits. For E2 80 A8 it is 0x0F, leaving 2; the loop then
    // makes 0x80 and finally 0x2028.
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            // Only the lead is skipped, so the byte that broke the sequence is read afresh: C3 41
            // gives U+FFFD and then "A".
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters: written back out
    // they would make the name invalid UTF-8.
    static constexpr char32_t k_smallest[] = { 0, 0x80, 0x800, 0x10000 };
    if (cp < k_smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return cp;
}

// Expects a code point as `next_code_point` returns it; surrogates and values past U+10FFFF are
// not checked for here.
void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_control(char32_t cp) { return cp < 32 || cp == 127 || (cp >= 128 && cp <= 159); }

// The Unicode White_Space property.
bool is_white_space(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` cannot
    // loop. `from` must not be empty.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string quoted_join(const std::optional<std::string>& join)
{
    // The join-code rules admit only letters, digits, hyphens and underscores.
    return join ? "'" + *join + "'" : "null";
}

// The time until which the join code counts, as a bare number: a clock of 1000.7 gives "121000".
std::string join_deadline(const std::optional<double>& now_ms)
{
    // Written as !(x >= 0) so that NaN is caught as well; converting NaN or a negative value to an
    // unsigned integer would be undefined.
    if (!now_ms || !(*now_ms >= 0) || !std::isfinite(*now_ms))
        return "0";
    auto whole = static_cast<std::uint64_t>(std::floor(*now_ms));
    return std::to_string(whole + static_cast<std::uint64_t>(k_join_window_ms));
}

// Copies just three fields, so anything else in the stored session stays out of the page. A field
// that is absent or not a string becomes null.
std::string session_literal(const CatalogueEntry& entry, const std::optional<json>& session)
{
    if (!entry.hands_session || !session || !session->is_object())
        return "null";
    auto text_or_null = [&](const char* key) {
        auto it = session->find(key);
        return it != session->end() && it->is_string() ? *it : json(nullptr);
    };
    // Keys are written in ascending order, which is also the order games expect.
    return script_json(json { { "address", text_or_null("address") }, { "career", text_or_null("career") },
        { "token", text_or_null("token") } });
}

// The name goes only to games that have rooms or a name key. One that cleans to nothing, such as a
// few spaces, gives null rather than an object with an empty name.
std::string player_literal(const CatalogueEntry& entry, const std::optional<std::string>& name)
{
    if (!name || !(entry.has_rooms || !entry.name_key.empty()))
        return "null";
    std::string cleaned = clean_player_name(*name);
    if (cleaned.empty())
        return "null";
    return script_json(json { { "name", cleaned } });
}

// The span points into the caller's braced list, which lives until the call ends; the filled text
// is a copy and outlives it.
PageScript filled(
    const TemplateSource& templates, std::string_view name, std::initializer_list<Placeholder> values, Frames frames)
{
    return { fill_template(templates(name), std::span(values.begin(), values.size())), frames };
}

} // namespace

// At each "{" the first placeholder in the list that matches wins, and a brace that matches none
// is copied as it is. Names carry their closing brace, so "{JOIN}" does not match at the start of
// "{JOIN_UNTIL}".
std::string fill_template(std::string_view text, std::span<const Placeholder> placeholders)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Placeholder* match = nullptr;
        if (text[i] == '{') {
            for (const auto& p : placeholders) {
                if (!p.name.empty() && text.substr(i, p.name.size()) == p.name) {
                    match = &p;
                    break;
                }
            }
        }
        if (match) {
            out += match->value;
            i += match->name.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string script_json(const json& value)
{
    // Invalid UTF-8 becomes U+FFFD here; the default handler would throw and no script would be
    // composed.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    replace_all(text, "\xE2\x80\xA8", "\\u2028");
    replace_all(text, "\xE2\x80\xA9", "\\u2029");
    // "<" only ever occurs inside strings here, where "\u003c" reads the same.
    replace_all(text, "<", "\\u003c");
    return text;
}

// Controls go first, so white space behind a leading control character is still trimmed. Tabs and
// line breaks are controls too and vanish even inside a name: "a", tab, "b" becomes "ab".
std::string clean_player_name(std::string_view name)
{
    std::u32string kept;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = next_code_point(name, i);
        if (!is_control(cp))
            kept += cp;
    }
    std::size_t first = 0, last = kept.size();
    while (first < last && is_white_space(kept[first]))
        ++first;
    while (last > first && is_white_space(kept[last - 1]))
        --last;
    std::string out;
    // The limit counts code points after trimming, so a kept name can take up to 128 bytes and is
    // never cut inside a character.
    for (std::size_t k = first; k < last && k - first < k_player_name_limit; ++k)
        append_utf8(out, kept[k]);
    return out;
}

std::string_view compiled_template(std::string_view name) { return asset_text("scripts/" + std::string(name)); }

// The frame bridge and the game script go into every game window; each later script depends on a
// field of the entry. The order of the pushes is the order of running, so a new script's place
// matters.
std::vector<PageScript> compose_game_scripts(
    const CatalogueEntry& entry, const LaunchValues& values, const TemplateSource& templates)
{
    std::vector<PageScript> scripts;
    scripts.push_back(filled(templates, "frame_bridge.js",
        {
            { "{VERSION}", std::string(k_version) },
            { "{SESSION}", session_literal(entry, values.session) },
            { "{JOIN}", quoted_join(values.join) },
            { "{JOIN_UNTIL}", join_deadline(values.now_ms) },
            { "{PLAYER}", player_literal(entry, values.name) },
            { "{LANGUAGE}", script_json(values.language) },
        },
        Frames::All));
    scripts.push_back(filled(
        templates, "game_script.js", { { "{GAME_ORIGINS}", script_json(values.own_origins) } }, Frames::TopOnly));
    if (!entry.pad.empty())
        scripts.push_back(filled(templates, "pad_mapper.js", { { "{PAD}", std::string(entry.pad) } }, Frames::All));
    bool has_room_script = entry.has_rooms && !entry.room.empty();
    // On Remix the entry's room text is a value inside a template; elsewhere it is the whole
    // script and goes in unfilled, so braces in it are left alone.
    if (entry.on_remix) {
        scripts.push_back({ std::string(templates("remix_layout.js")), Frames::TopOnly });
        scripts.push_back(remix_signin_script(RemixConnect::Watch, templates));
        if (has_room_script)
            scripts.push_back(
                filled(templates, "remix_rooms.js", { { "{OPEN}", std::string(entry.room) } }, Frames::All));
    } else if (has_room_script) {
        scripts.push_back({ std::string(entry.room), Frames::All });
    }
    if (!entry.adapter.empty())
        scripts.push_back(
            filled(templates, "adapter_mapper.js", { { "{ADAPTER}", std::string(entry.adapter) } }, Frames::All));
    if (!entry.site_script.empty())
        scripts.push_back({ std::string(entry.site_script), Frames::All });
    // Host and key are inserted as quoted JSON strings, so quotes or backslashes in them cannot
    // break the script.
    if (!entry.name_key.empty())
        scripts.push_back(filled(templates, "player_name.js",
            { { "{HOST}", script_json(values.host) }, { "{KEY}", script_json(std::string(entry.name_key)) } },
            Frames::TopOnly));
    return scripts;
}

std::vector<PageScript> compose_game_scripts(App& app, const CatalogueEntry& entry,
    const std::optional<std::string>& join, const std::optional<std::string>& name, const std::string& host)
{
    LaunchValues values;
    values.join = join;
    values.name = name;
    values.host = host;
    // The stored session is not even read for a game that isn't handed it; `session_literal`
    // checks the same flag again for callers that fill `LaunchValues` themselves.
    if (entry.hands_session)
        values.session = app.state.read_session();
    // Read once, at composing: the join deadline is fixed in the script text from then on.
    values.now_ms = app.clock();
    values.own_origins = game_origins(app.deployment, entry);
    values.language = language_in_use(app.state.read_settings());
    return compose_game_scripts(entry, values);
}

// Game windows get this with Watch, so "{CONNECT}" becomes false there. The value is a bare
// boolean literal and needs no escaping.
PageScript remix_signin_script(RemixConnect connect, const TemplateSource& templates)
{
    Placeholder value { "{CONNECT}", connect == RemixConnect::Connect ? "true" : "false" };
    return { fill_template(templates("remix_signin.js"), std::span(&value, 1)), Frames::TopOnly };
}

} // namespace vomlar

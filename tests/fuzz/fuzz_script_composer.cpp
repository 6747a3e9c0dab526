// The script composer's value encoding: whatever a page or a stored file hands in (player name,
// join code, session, host), a composed value stays inside its literal and reads back as what
// went in, and a composed script is its template with only the placeholders replaced.
// Input: game key \n join code \n player name \n host \n session JSON (or any text).

#include "fuzz_support.h"

#include "core/catalogue.h"
#include "core/script_composer.h"

#include <cctype>
#include <utility>

using namespace vomlar;
using nlohmann::json;

namespace {

// Checks one encoded value: one JSON value that reads back as the input (invalid UTF-8 comes
// back as U+FFFD), valid UTF-8, and nothing that could end a script element or a line of a
// script; a string stays one string literal.
void check_encoded(const json& value)
{
    std::string text = script_json(value);
    fuzz::check(fuzz::is_utf8(text), "an encoded value is not UTF-8", text);
    fuzz::check(text.find('<') == std::string::npos, "an encoded value carries a raw '<'", text);
    fuzz::check(text.find("\xE2\x80\xA8") == std::string::npos && text.find("\xE2\x80\xA9") == std::string::npos,
        "an encoded value carries a raw line separator", text);
    for (unsigned char c : text)
        fuzz::check(c >= 0x20, "an encoded value carries a control character", text);
    json back = json::parse(text, nullptr, false);
    fuzz::check(!back.is_discarded(), "an encoded value does not parse", text);
    json expected = json::parse(value.dump(-1, ' ', false, json::error_handler_t::replace));
    fuzz::check(back == expected, "an encoded value reads back different", text);
    if (value.is_string()) {
        fuzz::check(text.size() >= 2 && text.front() == '"' && text.back() == '"', "a text is not one literal", text);
        for (size_t i = 1; i + 1 < text.size(); ++i) {
            if (text[i] == '\\')
                ++i;
            else
                fuzz::check(text[i] != '"', "a quote ends a text literal early", text);
        }
        // An escape never swallows the closing quote.
        size_t backslashes = 0;
        for (size_t i = text.size() - 1; i > 0 && text[i - 1] == '\\'; --i)
            ++backslashes;
        fuzz::check(backslashes % 2 == 0, "the closing quote is escaped", text);
    }
}

size_t code_points(std::string_view s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Templates whose placeholders sit between \x01 marks, so each composed value can be cut out.
std::string_view marked_template(std::string_view name)
{
    if (name == "frame_bridge.js")
        return "\x01{SESSION}\x01{JOIN}\x01{PLAYER}\x01{JOIN_UNTIL}\x01{VERSION}\x01";
    if (name == "player_name.js")
        return "\x01{HOST}\x01{KEY}\x01";
    return compiled_template(name);
}

std::vector<std::string> split_marks(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find('\x01', start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto parts = fuzz::split_lines(std::string_view(reinterpret_cast<const char*>(data), size), 4);
    const std::string& key = parts[0];
    const std::string& join = parts[1];
    const std::string& name = parts[2];
    const std::string& host = parts[3];
    json session = json::parse(parts[4], nullptr, false);

    for (const std::string* text : { &join, &name, &host, &std::as_const(parts[4]) })
        check_encoded(json(*text));
    if (!session.is_discarded())
        check_encoded(session);

    std::string cleaned = clean_player_name(name);
    fuzz::check(fuzz::is_utf8(cleaned), "a cleaned name is not UTF-8", cleaned);
    fuzz::check(code_points(cleaned) <= 32, "a cleaned name is longer than 32 characters", cleaned);
    for (unsigned char c : cleaned)
        fuzz::check(c >= 0x20 && c != 0x7f, "a cleaned name keeps a control character", cleaned);
    // Trimmed before the cut at 32 characters, so only the start is sure to be free of spaces.
    fuzz::check(cleaned.empty() || cleaned.front() != ' ', "a cleaned name is not trimmed", cleaned);
    fuzz::check(clean_player_name(cleaned).size() <= cleaned.size(), "cleaning a cleaned name grows it", cleaned);

    // The template filler replaces placeholders only where the template has them.
    Placeholder fill[] = { { "{A}", name }, { "{B}", join } };
    std::string filled = fill_template(host, fill);
    std::string expected;
    for (size_t i = 0; i < host.size();) {
        if (host.compare(i, 3, "{A}") == 0) {
            expected += name;
            i += 3;
        } else if (host.compare(i, 3, "{B}") == 0) {
            expected += join;
            i += 3;
        } else {
            expected += host[i++];
        }
    }
    fuzz::check(filled == expected, "a template was filled wrongly", host);

    const CatalogueEntry* entry = find_game(key);
    if (!entry)
        entry = &catalogue()[data[0] % catalogue().size()];
    LaunchValues values;
    values.join = accepted_join_code(*entry, join);
    values.name = name;
    values.host = host;
    if (!session.is_discarded())
        values.session = session;
    values.now_ms = 1700000000000.0;

    auto marked = compose_game_scripts(*entry, values, marked_template);
    fuzz::check(!marked.empty(), "no scripts composed");
    auto literals = split_marks(marked[0].source);
    fuzz::check(literals.size() == 7, "a value broke out of its place in the frame bridge", marked[0].source);
    json session_value = json::parse(literals[1], nullptr, false);
    fuzz::check(!session_value.is_discarded() && (session_value.is_null() || session_value.is_object()),
        "the session literal is not null or an object", literals[1]);
    if (session_value.is_object()) {
        fuzz::check(entry->hands_session, "a session handed to a game that gets none");
        for (const char* field : { "address", "career", "token" })
            fuzz::check(
                session_value[field].is_string() || session_value[field].is_null(), "a session field", literals[1]);
        fuzz::check(session_value.size() == 3, "a session literal with other fields", literals[1]);
    }
    if (values.join) {
        fuzz::check(literals[2] == "'" + *values.join + "'", "the join literal is not the quoted code", literals[2]);
        for (unsigned char c : *values.join)
            fuzz::check(
                std::isalnum(c) || c == '-' || c == '_', "a join code that could leave its quotes", literals[2]);
    } else {
        fuzz::check(literals[2] == "null", "a join literal without a code", literals[2]);
    }
    json player = json::parse(literals[3], nullptr, false);
    fuzz::check(!player.is_discarded(), "the player literal does not parse", literals[3]);
    if (!player.is_null())
        fuzz::check(player.size() == 1 && player["name"] == cleaned && !cleaned.empty(),
            "the player literal is not the cleaned name", literals[3]);
    for (char c : literals[4])
        fuzz::check(c >= '0' && c <= '9', "the join deadline is not a number", literals[4]);

    for (const auto& script : marked) {
        if (script.source.size() >= 2 && script.source.front() == '\x01'
            && script.source.find("\x01", 1) != std::string::npos && &script != &marked[0]) {
            auto player_parts = split_marks(script.source);
            fuzz::check(player_parts.size() == 4, "a value broke out of its place in the name script", script.source);
            json host_value = json::parse(player_parts[1], nullptr, false);
            fuzz::check(!host_value.is_discarded() && host_value.is_string(), "the host literal", player_parts[1]);
        }
    }

    // With the real templates every placeholder is filled: one left in a script came in with a value.
    std::string carried = cleaned + '\x01' + host + '\x01' + (session.is_discarded() ? "" : script_json(session));
    for (const auto& script : compose_game_scripts(*entry, values)) {
        for (const char* placeholder :
            { "{SESSION}", "{JOIN}", "{JOIN_UNTIL}", "{PLAYER}", "{VERSION}", "{HOST}", "{KEY}" }) {
            if (script.source.find(placeholder) != std::string::npos)
                fuzz::check(
                    carried.find(placeholder) != std::string::npos, "a placeholder was left unfilled", placeholder);
        }
    }
    return 0;
}

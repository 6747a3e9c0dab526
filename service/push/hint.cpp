/*
 * Builds the JSON lines that tell pages what changed, and reads back the boards kind, which the
 * server acts on itself. Each builder puts a kind name and its few fields in an object, prints it
 * on one line and pairs it with the recipient's address. An empty address marks a boards hint, so
 * changed_board can pass over the others without parsing them.
 */
#include "push/hint.h"

#include <nlohmann/json.hpp>

namespace vomlar::push {
namespace {

// Counted in code points, so the text may take up to 400 bytes of UTF-8.
constexpr size_t kHintTextChars = 100;

const char* kind_name(HintKind kind)
{
    switch (kind) {
    case HintKind::Message:
        return "message";
    case HintKind::Request:
        return "request";
    case HintKind::Friends:
        return "friends";
    case HintKind::Presence:
        return "presence";
    case HintKind::Name:
        return "name";
    case HintKind::Results:
        return "results";
    case HintKind::Resync:
        return "resync";
    case HintKind::Boards:
        return "boards";
    }
    return "resync";
}

// The first `chars` characters of UTF-8 text (routes have already refused text that is not UTF-8).
std::string first_chars(const std::string& text, size_t chars)
{
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character; any other starts one. The cut falls
        // where character number chars + 1 starts: with chars = 1, the bytes C3 A9 31 are cut
        // before 31, keeping both bytes of the first character.
        if ((byte & 0xC0) != 0x80 && seen++ == chars)
            return text.substr(0, i);
    }
    return text;
}

// dump() escapes every control character, so the JSON is always one line, as the stream's
// framing needs.
std::string one_line(const nlohmann::json& value)
{
    // With the replace handler, a malformed byte becomes U+FFFD instead of making dump() throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Hint message_hint(const std::string& to, const std::string& from, const std::string& text)
{
    return { to,
        one_line({ { "kind", kind_name(HintKind::Message) }, { "from", from },
            { "text", first_chars(text, kHintTextChars) } }) };
}

Hint hint_from(HintKind kind, const std::string& to, const std::string& from)
{
    return { to, one_line({ { "kind", kind_name(kind) }, { "from", from } }) };
}

Hint own_hint(HintKind kind, const std::string& to) { return { to, one_line({ { "kind", kind_name(kind) } }) }; }

std::string resync_body() { return one_line({ { "kind", kind_name(HintKind::Resync) } }); }

Hint boards_hint(std::string_view game)
{
    nlohmann::json body = { { "kind", kind_name(HintKind::Boards) } };
    if (!game.empty())
        body["game"] = std::string(game);
    return { "", one_line(body) };
}

std::optional<std::string> changed_board(const Hint& hint)
{
    // Only boards hints go to no player.
    if (!hint.to.empty())
        return std::nullopt;
    // With exceptions off, text that does not parse gives a discarded value, which fails the
    // object test below.
    const auto body = nlohmann::json::parse(hint.body, nullptr, false);
    if (!body.is_object() || body.value("kind", "") != kind_name(HintKind::Boards))
        return std::nullopt;
    const auto game = body.find("game");
    // An empty string is still an answer, meaning every board, so callers must test for a value
    // and not for emptiness.
    return game != body.end() && game->is_string() ? game->get<std::string>() : std::string();
}

} // namespace vomlar::push

// The join-code rules: any code a game page reports with `set_room` and any code `play` is
// given, for every game in the catalogue. Checked against the rules written out here.
// Input: window label \n code.

#include "fuzz_deployment.h"
#include "fuzz_support.h"

#include "core/app.h"
#include "core/catalogue.h"
#include "core/rooms.h"
#include "fake_shell.h"

using namespace vomlar;
using nlohmann::json;

namespace {

// Restates the two join-code rules as plain predicates and holds the core to them, first directly,
// then through accepted_join_code for every catalogue entry, then through command_set_room on a
// fresh App. The first input line is the caller's window label; the rest serves both as the
// candidate code and as the command's JSON arguments. One room is stored before the command and
// the map is copied after it, so the checks can tell a kept, a cleared and an untouched room
// apart.
bool room_rule(std::string_view code)
{
    if (code.size() < 4 || code.size() > 96)
        return false;
    for (unsigned char c : code) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Whatever passes here also passes room_rule, but not the reverse: "abc123" is a room code and no
// match code, because lowercase is refused.
bool match_rule(std::string_view code)
{
    if (code.size() != 6)
        return false;
    for (unsigned char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TaskPool pool(1);
    static const Deployment deployment = fuzz::deployment();
    auto parts = fuzz::split_lines(std::string_view(reinterpret_cast<const char*>(data), size), 1);
    const std::string& label = parts[0];
    const std::string& code = parts[1];

    fuzz::check(is_valid_room_code(code) == room_rule(code), "the room rule disagrees", code);
    fuzz::check(is_match_code(code) == match_rule(code), "the match-code rule disagrees", code);
    for (const auto& entry : catalogue()) {
        auto kept = accepted_join_code(entry, code);
        // hands_session is tested first, so an entry with both flags is held to the stricter
        // six-character rule.
        bool expected = entry.hands_session ? match_rule(code) : entry.has_rooms ? room_rule(code) : false;
        fuzz::check(kept.has_value() == expected, "a join code kept against its game's rule", code);
        fuzz::check(!kept || *kept == code, "a kept join code was changed", code);
        fuzz::check(!accepted_join_code(entry, std::nullopt), "no join code became one");
    }

    // A game window reports the code; only a game with rooms keeps it, and only a valid one.
    testing::FakeShell shell;
    StateFiles state(std::nullopt);
    App app { shell, deployment, state, pool };
    // "before" satisfies room_rule itself, so the loop over the kept rooms accepts it when the
    // command leaves it alone.
    app.rooms.store("squadron", "before");
    json args = json::parse(parts[1], nullptr, false);
    // Text that is no JSON is wrapped as the code, so a bare "abcd" still reaches the command;
    // "1234" parses as a number and reports no code.
    if (args.is_discarded())
        args = json { { "code", code } };
    Arguments arguments(args);
    Answer answer = command_set_room(app, Caller { label, "" }, arguments);
    fuzz::check(!answer.error && answer.value.is_null(), "set_room answered something");
    fuzz::check(shell.log.empty(), "set_room touched a window");

    auto rooms = app.rooms.copy();
    // "game-squadron" gives the key "squadron"; "main" gives an empty key and no entry, so the
    // seeded room must survive.
    bool game = label.size() >= 5 && label.compare(0, 5, "game-") == 0;
    std::string key = game ? label.substr(5) : "";
    const CatalogueEntry* entry = game ? find_game(key) : nullptr;
    bool reported = args.is_object() && args.contains("code") && args["code"].is_string();
    std::string sent = reported ? args["code"].get<std::string>() : "";
    // Asked only after the command has run, and for every label: a missing or non-string code must
    // mark the arguments as failed.
    fuzz::check(reported != arguments.failed(), "a code argument misread", parts[1]);
    for (const auto& [room_key, room_code] : rooms) {
        fuzz::check(find_game(room_key) && find_game(room_key)->has_rooms, "a room kept for a game without rooms");
        fuzz::check(room_rule(room_code), "an invalid room code was kept", room_code);
        if (room_key != key)
            fuzz::check(room_key == "squadron" && room_code == "before", "another game's room changed", room_key);
    }
    if (entry && entry->has_rooms && reported) {
        if (room_rule(sent))
            fuzz::check(rooms.count(key) && rooms[key] == sent, "a valid room was not kept", sent);
        else
            fuzz::check(!rooms.count(key), "an invalid room did not clear the old one", sent);
    }

    Arguments none(json::object());
    json listed = command_game_rooms(app, Caller { "main", "" }, none).value;
    fuzz::check(listed.is_object() && listed.size() == rooms.size(), "game_rooms does not list the rooms");
    return 0;
}

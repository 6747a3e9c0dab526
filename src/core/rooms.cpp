/*
 * Keeps one room code per game key for the running game windows. The key comes from the caller's
 * window label, not from an argument, so a window reports for its own game; `command_game_rooms`
 * then hands out every stored pair.
 */
#include "core/rooms.h"

#include "core/catalogue.h"

#include <algorithm>

namespace vomlar {

bool is_valid_room_code(std::string_view code)
{
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    return code.size() >= 4 && code.size() <= 96 && std::all_of(code.begin(), code.end(), allowed);
}

Answer command_set_room(App& app, const Caller& caller, Arguments& args)
{
    std::string code = args.text("code");
    if (args.failed())
        return {};
    if (!is_game_label(caller.label))
        return Answer::ok();
    std::string key = game_key_of(caller.label);
    const CatalogueEntry* entry = find_game(key);
    // Unknown games and those without rooms still get an ok answer, but nothing is stored.
    if (!entry || !entry->has_rooms)
        return Answer::ok();
    if (is_valid_room_code(code))
        app.rooms.store(key, code);
    else
        app.rooms.remove(key);
    return Answer::ok();
}

Answer command_game_rooms(App& app, const Caller&, Arguments&)
{
    // Starts as an object so that no rooms reads as {} and not null.
    nlohmann::json rooms = nlohmann::json::object();
    for (auto& [key, code] : app.rooms.copy())
        rooms[key] = code;
    return Answer::ok(rooms);
}

} // namespace vomlar

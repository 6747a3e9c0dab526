/*
 * Reports play time for each known game and takes the beats sent while someone plays. Reading
 * works without signing in, but the caller's own time then comes back as null.
 */
#include "routes/routes.h"

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

void add_playtime(http::Router& router, Context& context)
{
    router.get("/playtime", http::Auth::Optional, [&context](http::Call& call) -> json {
        std::optional<std::string> me;
        if (call.session())
            me = call.session()->address;
        auto totals = context.store.playtime(me);
        json games = json::object();
        // Going through the known keys, not the stored totals, gives every game an entry even
        // before anyone has played it.
        for (auto key : kGameKeys) {
            auto found = totals.find(std::string(key));
            store::GameTime t = found == totals.end() ? store::GameTime {} : found->second;
            json entry = { { "all", t.all }, { "players", t.players } };
            entry["mine"] = t.mine ? json(*t.mine) : json(nullptr);
            games[std::string(key)] = entry;
        }
        return { { "games", games } };
    });

    router.post("/playtime", http::Auth::Required, [&context](http::Call& call) -> json {
        auto game = call.text("game", 32);
        if (!is_game_key(game))
            throw ApiError(404, "Unknown game.");
        // The longest gap is set in seconds and passed in milliseconds: 90 becomes 90,000.
        context.store.beat(call.player().address, game, now_ms(), context.settings.longest_beat_gap_seconds * 1000LL);
        return { { "ok", true } };
    });
}

} // namespace vomlar::routes

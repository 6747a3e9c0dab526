#include "routes/routes.h"

#include <cmath>
#include <limits>

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

namespace {

constexpr int kTopRows = 10;

// Numbers come back as whole numbers when they are whole, as the games sent them.
json number(double value)
{
    if (std::floor(value) == value && std::fabs(value) < 9e15)
        return static_cast<std::int64_t>(value);
    return value;
}

json row_json(Context& context, const store::BoardRow& row, const std::optional<std::string>& me)
{
    // A chosen name shows only while its wallet still holds it.
    std::optional<std::string> name;
    if (row.chosen_name) {
        if (auto held = current_name(context, row.address))
            name = held->name;
    }
    return { { "rank", row.rank }, { "name", name.value_or(short_address(row.address)) },
        { "me", me && *me == row.address }, { "score", number(row.result.score) },
        { "kills", number(row.result.kills) }, { "time", number(row.result.time) }, { "amt", number(row.result.amt) },
        { "place", number(row.result.place) }, { "games", row.games } };
}

Board board_from(const std::optional<std::string>& game)
{
    if (!game || game->empty())
        throw ApiError(400, "Say which game: ?game=…");
    auto board = board_for(*game);
    if (!board)
        throw ApiError(404, "Unknown game.");
    return *board;
}

} // namespace

void add_scores(http::Router& router, Context& context)
{
    router.get("/scores", http::Auth::Optional, [&context](http::Call& call) -> json {
        auto board = board_from(call.query("game", 32));
        std::optional<std::string> me;
        if (call.session())
            me = call.session()->address;
        json top = json::array();
        for (const auto& row : context.store.top(board, kTopRows))
            top.push_back(row_json(context, row, me));
        json out = { { "game", std::string(board.game) }, { "top", top } };
        if (me) {
            if (auto best = context.store.best_of(*me, board))
                out["me"] = row_json(context, *best, me);
        }
        return out;
    });

    router.post("/scores", http::Auth::Required, [&context](http::Call& call) -> json {
        auto game = call.text("game", 32);
        auto board = board_for(game);
        if (!board)
            throw ApiError(404, "Unknown game.");
        // The launcher sends each field as a whole number of any size, never negative, and does
        // not read the answer: every such result is stored, or it would be lost without a word.
        constexpr double kLargest = std::numeric_limits<double>::max();
        store::Result result;
        result.score = call.number("score", 0, kLargest);
        result.kills = call.number("kills", 0, kLargest);
        result.time = call.number("time", 0, kLargest);
        result.amt = call.number("amt", 0, kLargest);
        result.place = call.number("place", 0, kLargest);
        context.store.add_result(call.player().address, *board, result, now_ms());
        return { { "ok", true } };
    });
}

} // namespace vomlar::routes

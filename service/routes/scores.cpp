#include "routes/routes.h"

#include <cmath>

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

namespace {

constexpr int kTopRows = 10;

// Numbers come back as whole numbers when they are whole, as the games sent them.
json number(double value)
{
    if (std::floor(value) == value && std::fabs(value) <= 9007199254740991.0)
        return static_cast<std::int64_t>(value);
    return value;
}

json row_json(Context& context, const store::BoardRow& row, const std::optional<std::string>& me)
{
    // A chosen name shows only while its wallet still holds it.
    std::optional<store::Identity> held;
    if (row.chosen_name)
        held = current_name(context, row.address);
    // The kind tells apart two players whose names read the same.
    return { { "rank", row.rank }, { "name", held ? held->name : short_address(row.address) },
        { "nameKind", held ? held->kind : "address" }, { "me", me && *me == row.address },
        { "score", number(row.result.score) }, { "kills", number(row.result.kills) },
        { "time", number(row.result.time) }, { "amt", number(row.result.amt) }, { "place", number(row.result.place) },
        { "games", row.games } };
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
        // Every whole number the launcher sends is stored, up to the largest a page reads back
        // exactly (2^53 - 1): beyond that a board would show another number than was sent.
        constexpr double kLargest = 9007199254740991.0;
        store::Result result;
        result.score = call.number("score", 0, kLargest);
        result.kills = call.number("kills", 0, kLargest);
        result.time = call.number("time", 0, kLargest);
        result.amt = call.number("amt", 0, kLargest);
        result.place = call.number("place", 0, kLargest);
        // The launcher's id for this result: sending it again (a retry after a lost answer)
        // stores nothing more and answers the same.
        auto id = call.optional_text("id", 64);
        if (id && id->empty())
            throw ApiError(400, "Field id must be 1 to 64 characters.");
        context.store.add_result(call.player().address, *board, result, id, now_ms());
        return { { "ok", true } };
    });
}

} // namespace vomlar::routes

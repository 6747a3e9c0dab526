/*
 * Serves the operator roster and a wallet's assets from context.market, with no sign-in needed. A
 * result without a value becomes a 502, so a page can tell a source that failed from an empty
 * list.
 */
#include "routes/routes.h"

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

void add_market(http::Router& router, Context& context)
{
    router.get("/operators", http::Auth::None, [&context](http::Call&) -> json {
        auto roster = context.market.roster();
        if (!roster)
            throw ApiError(502, "The GRAVEPIT market cannot be reached right now.");
        return { { "roster", *roster }, { "chains", context.market.chains() } };
    });

    router.get("/props", http::Auth::None, [&context](http::Call& call) -> json {
        auto owner = call.query("owner", 64);
        // A missing owner and a malformed one get the same 400.
        if (!owner || !http::is_address(*owner))
            throw ApiError(400, "Say whose assets: ?owner= and a wallet address.");
        auto owned = context.market.owned_assets(http::lower(*owner));
        if (!owned)
            throw ApiError(502, "The asset index cannot be reached right now.");
        return { { "owned", *owned } };
    });
}

} // namespace vomlar::routes

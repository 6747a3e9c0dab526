/*
 * Serves the posts held by context.market to anyone, signed in or not, and answers 502 when there
 * is no result.
 */
#include "routes/routes.h"

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

void add_social(http::Router& router, Context& context)
{
    router.get("/social", http::Auth::None, [&context](http::Call&) -> json {
        auto posts = context.market.posts();
        if (!posts)
            throw ApiError(502, "The feed cannot be reached right now.");
        return { { "posts", *posts } };
    });
}

} // namespace vomlar::routes

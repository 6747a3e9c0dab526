#include "routes/routes.h"

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

// Ends the caller's session on every instance, or with `all` every session of the player
// issued until now (other machines, a token that may have leaked).
void add_signout(http::Router& router, Context& context)
{
    router.post("/signout", http::Auth::Required, [&context](http::Call& call) -> json {
        if (!context.session_ends)
            throw ApiError(503, "Signing out is not available here.");
        const auto& session = call.player();
        const bool all = call.flag("all");
        const auto now = now_ms();
        store::SessionEnd end;
        end.address = session.address;
        if (all) {
            // Tokens issued in this very millisecond are ended too.
            end.ended_before = now + 1;
            end.expires_at = now + std::int64_t(context.settings.token_hours) * 3600 * 1000;
        } else {
            end.token_id = session.id;
            end.expires_at = session.exp;
        }
        context.session_ends->end(end, now);
        return { { "ok", true } };
    });
}

} // namespace vomlar::routes

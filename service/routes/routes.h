#pragma once
#include "context.h"
#include "http/router.h"

namespace vomlar::routes {

void add_handoff(http::Router& router, Context& context);
void add_friends(http::Router& router, Context& context);
void add_messages(http::Router& router, Context& context);
void add_identity(http::Router& router, Context& context);
void add_scores(http::Router& router, Context& context);
void add_playtime(http::Router& router, Context& context);
void add_lastfm(http::Router& router, Context& context);
void add_market(http::Router& router, Context& context);
void add_social(http::Router& router, Context& context);
void add_signout(http::Router& router, Context& context);
void add_wallet_page(http::Router& router);

inline void add_all(http::Router& router, Context& context)
{
    add_handoff(router, context);
    add_friends(router, context);
    add_messages(router, context);
    add_identity(router, context);
    add_scores(router, context);
    add_playtime(router, context);
    add_lastfm(router, context);
    add_market(router, context);
    add_social(router, context);
    add_signout(router, context);
}

// Shared by the friend list, the boards and messages: the name a player goes by.
std::string short_address(const std::string& address);

// The player's chosen name while the wallet still holds it. A name that has changed hands
// is released here, so the old holder stops showing it and it finds no one by it.
std::optional<store::Identity> current_name(Context& context, const std::string& address);

} // namespace vomlar::routes

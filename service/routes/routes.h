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
}

// Shared by the friend list, the boards and messages: the name a player goes by.
std::string short_address(const std::string& address);

} // namespace vomlar::routes

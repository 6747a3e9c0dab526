#pragma once
// Request rates per client address and per signed-in player. Each instance first counts on its
// own, in memory: cheap, and a flood at one instance is refused without a database call. With
// shared limits the database then counts for the whole deployment, so the figures hold however
// many instances serve it.

#include "http/rate_limiter.h"
#include "settings.h"
#include "store/store.h"

#include <string>

namespace vomlar::http {

class RequestLimits {
public:
    RequestLimits(const Settings& settings, store::Store& store);

    // On the event loop: this instance's own count of the client address.
    bool allow_address_here(const std::string& client) { return m_address_here.allow(client); }
    // On a worker (a database call): the deployment's count of the client address.
    bool allow_address(const std::string& client);
    // On a worker: the signed-in player, here and then in the deployment.
    bool allow_player(const std::string& address);

private:
    bool allow_shared(const std::string& key, double per_second);

    store::Store& m_store;
    bool m_shared;
    double m_per_address, m_per_player;
    RateLimiter m_address_here, m_player_here;
};

} // namespace vomlar::http

/*
 * Applies the address and player rates, first in memory and then, with shared limits on, through
 * the store. allow_player does both steps, but allow_address does only the shared one: the event
 * loop must have called allow_address_here before.
 */
#include "http/request_limits.h"

#include "context.h"

#include <algorithm>

namespace vomlar::http {
namespace {

// Bursts of three seconds' worth pass at once: a page load makes a handful of calls together.
double burst_for(double per_second) { return std::max(1.0, per_second * 3); }

} // namespace

RequestLimits::RequestLimits(const Settings& settings, store::Store& store)
    : m_store(store)
    , m_shared(settings.shared_rate_limits)
    , m_per_address(settings.rate_per_address)
    , m_per_player(settings.rate_per_token)
    , m_address_here(settings.rate_per_address, burst_for(settings.rate_per_address))
    , m_player_here(settings.rate_per_token, burst_for(settings.rate_per_token))
{
}

bool RequestLimits::allow_shared(const std::string& key, double per_second)
{
    if (!m_shared || per_second <= 0)
        return true;
    return m_store.take_rate_token(key, per_second, burst_for(per_second), now_ms());
}

bool RequestLimits::allow_address(const std::string& client)
{
    // The prefix keeps an address and a player of the same text in separate buckets.
    return allow_shared("address:" + client, m_per_address);
}

bool RequestLimits::allow_player(const std::string& address)
{
    // A local refusal saves the database call.
    return m_player_here.allow(address) && allow_shared("player:" + address, m_per_player);
}

} // namespace vomlar::http

/*
 * Carries a sign-in from the signature to whoever claims it. record_signature makes sure the
 * player exists and stores a hand-off with that player's career; claim then spends the hand-off
 * once, within its lifetime. A player's career starts out as their own address, and career_of
 * falls back to the same value for unknown addresses.
 */
#include "store/store_access.h"

namespace vomlar::store {

bool Store::record_signature(const std::string& id, const std::string& address, std::int64_t now)
{
    return with_connection([&](Connection& c) {
        bool recorded = false;
        in_transaction(c, [&] {
            // A returning player keeps their existing career. After this statement a row exists
            // either way, which the career.at(0) below relies on.
            c.execute("INSERT INTO players (address, career, created_at) VALUES ($1, $1, $2) "
                      "ON CONFLICT (address) DO NOTHING",
                { address, now });
            auto career = c.query("SELECT career FROM players WHERE address = $1", { address });
            // A repeated id leaves the first signature in place and makes the method return false.
            recorded = c.execute("INSERT INTO handoffs (id, address, career, signed_at) VALUES ($1, $2, $3, $4) "
                                 "ON CONFLICT (id) DO NOTHING",
                           { id, address, career.at(0).text(0), now })
                == 1;
            // Hand-offs are only useful for minutes; keep the table small.
            c.execute("DELETE FROM handoffs WHERE signed_at < $1", { now - 24LL * 3600 * 1000 });
        });
        return recorded;
    });
}

Claim Store::claim(const std::string& id, std::int64_t now, std::int64_t ttl_ms)
{
    return with_connection([&](Connection& c) {
        // The conditional update is the whole claim, so two claims at once cannot both win.
        auto won = c.query("UPDATE handoffs SET claimed_at = $2 WHERE id = $1 AND claimed_at IS NULL "
                           "AND signed_at >= $3 RETURNING address, career",
            { id, now, now - ttl_ms });
        if (!won.empty())
            return Claim { ClaimStatus::Claimed, won[0].text(0), won[0].text(1) };
        // The update matched nothing, so this read finds out why. No row means Pending, which also
        // covers unknown ids and hand-offs already swept away; a set `claimed_at` means
        // AlreadyClaimed; what remains is Expired. With `now` 1000000 and `ttl_ms` 300000, a
        // signature from 699999 is expired and one from 700000 can be claimed.
        auto rows = c.query("SELECT claimed_at FROM handoffs WHERE id = $1", { id });
        if (rows.empty())
            return Claim { ClaimStatus::Pending, {}, {} };
        if (!rows[0].is_null(0))
            return Claim { ClaimStatus::AlreadyClaimed, {}, {} };
        return Claim { ClaimStatus::Expired, {}, {} };
    });
}

std::string Store::career_of(const std::string& address)
{
    return with_connection([&](Connection& c) {
        auto rows = c.query("SELECT career FROM players WHERE address = $1", { address });
        return rows.empty() ? address : rows[0].text(0);
    });
}

} // namespace vomlar::store

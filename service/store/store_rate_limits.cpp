#include "store/store_access.h"

namespace vomlar::store {

bool Store::take_rate_token(const std::string& key, double per_second, double burst, std::int64_t now)
{
    // One statement, so two instances taking from one bucket at once cannot both spend the
    // same token: the row lock orders them. A clock behind the stored one refills nothing.
    static const std::string refilled
        = "(CASE WHEN rate_buckets.tokens + (CASE WHEN $3 > rate_buckets.at THEN $3 - rate_buckets.at ELSE 0 END) "
          "* CAST($4 AS DOUBLE PRECISION) > $5 THEN $5 ELSE rate_buckets.tokens + (CASE WHEN $3 > rate_buckets.at "
          "THEN $3 - rate_buckets.at ELSE 0 END) * CAST($4 AS DOUBLE PRECISION) END)";
    static const std::string sql = "INSERT INTO rate_buckets (key, tokens, at) VALUES ($1, $2, $3) "
                                   "ON CONFLICT (key) DO UPDATE SET tokens = "
        + refilled + " - 1, at = CASE WHEN $3 > rate_buckets.at THEN $3 ELSE rate_buckets.at END WHERE " + refilled
        + " >= 1 RETURNING tokens";
    const double per_ms = per_second / 1000.0;
    return with_connection([&](Connection& c) {
        // Full buckets say nothing; one instance now and then drops them so the table stays small.
        if (m_next_bucket_sweep.load() <= now) {
            m_next_bucket_sweep = now + 60000;
            const auto full_after_ms = static_cast<std::int64_t>(burst / per_ms) + 1000;
            c.execute("DELETE FROM rate_buckets WHERE at < $1", { now - full_after_ms });
        }
        return !c.query(sql, { key, burst - 1, now, per_ms, burst }).empty();
    });
}

} // namespace vomlar::store

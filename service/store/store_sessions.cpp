/*
 * Records ended sessions until their tokens expire and lets readers follow the record by id. A row
 * ends either one token or, when no token id is given, sessions before a cut-off time.
 */
#include "store/store_access.h"

namespace vomlar::store {

void Store::end_session(const SessionEnd& end, std::int64_t now)
{
    with_connection([&](Connection& c) {
        in_transaction(c, [&] {
            // Exactly one of `token_id` and `ended_before` is stored; the other is NULL.
            // session_ends turns those NULLs back into an empty string and 0.
            c.execute("INSERT INTO ended_sessions (address, token_id, ended_before, ended_at, expires_at) "
                      "VALUES ($1, $2, $3, $4, $5)",
                { end.address, end.token_id.empty() ? Value(Null {}) : Value(end.token_id),
                    end.token_id.empty() ? Value(end.ended_before) : Value(Null {}), now, end.expires_at });
            // Nothing is left to end once the tokens have expired anyway.
            c.execute("DELETE FROM ended_sessions WHERE expires_at < $1", { now });
        });
        return 0;
    });
}

std::vector<SessionEnd> Store::session_ends(
    std::int64_t after, std::int64_t recorded_since, std::int64_t now, int limit)
{
    return with_connection([&](Connection& c) {
        std::vector<SessionEnd> out;
        auto add = [&out](const Rows& rows) {
            for (const auto& row : rows)
                out.push_back(SessionEnd { row.integer(0), row.text(1), row.optional_text(2).value_or(""),
                    row.is_null(3) ? 0 : row.integer(3), row.integer(4) });
        };
        add(c.query("SELECT id, address, token_id, ended_before, expires_at FROM ended_sessions "
                    "WHERE id > $1 AND expires_at > $2 ORDER BY id LIMIT $3",
            { after, now, std::int64_t(limit) }));
        // Ids can become visible out of order: row 11 may commit after a reader has already passed
        // 12. Recently recorded rows up to `after` are therefore returned again, so callers must
        // accept repeats and not take the last element's id as the highest.
        add(c.query("SELECT id, address, token_id, ended_before, expires_at FROM ended_sessions "
                    "WHERE ended_at >= $1 AND id <= $2 AND expires_at > $3",
            { recorded_since, after, now }));
        return out;
    });
}

} // namespace vomlar::store

#include "store/store_access.h"

namespace vomlar::store {

void Store::issue_nonce(const IssuedNonce& issued)
{
    with_connection([&](Connection& c) {
        c.execute("INSERT INTO signin_nonces (nonce, handoff_id, address, message, issued_at, expires_at) "
                  "VALUES ($1, $2, $3, $4, $5, $6)",
            { issued.nonce, issued.handoff_id, issued.address, issued.message, issued.issued_at, issued.expires_at });
        // An expired nonce can sign no one in, so it is no longer needed to refuse a replay.
        c.execute("DELETE FROM signin_nonces WHERE expires_at < $1", { issued.issued_at });
        return 0;
    });
}

std::optional<IssuedNonce> Store::issued_nonce(const std::string& nonce)
{
    return with_connection([&](Connection& c) -> std::optional<IssuedNonce> {
        auto rows = c.query("SELECT handoff_id, address, message, issued_at, expires_at, used_at FROM signin_nonces "
                            "WHERE nonce = $1",
            { nonce });
        if (rows.empty())
            return std::nullopt;
        const auto& r = rows[0];
        return IssuedNonce { nonce, r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4), !r.is_null(5) };
    });
}

bool Store::use_nonce(const std::string& nonce, std::int64_t now)
{
    return with_connection([&](Connection& c) {
        // The conditional update is the whole check, so two signatures at once cannot both use it.
        return c.execute("UPDATE signin_nonces SET used_at = $2 WHERE nonce = $1 AND used_at IS NULL "
                         "AND expires_at > $2",
                   { nonce, now })
            == 1;
    });
}

} // namespace vomlar::store

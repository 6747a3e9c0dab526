/*
 * Stores at most one Last.fm link per career, with the username and session key needed to use it.
 * Saving, reading and dropping are single statements keyed by career, and none of them sends a
 * push hint.
 */
#include "store/store_access.h"

namespace vomlar::store {

std::optional<LastfmLink> Store::lastfm_link(const std::string& career)
{
    return with_connection([&](Connection& c) -> std::optional<LastfmLink> {
        auto rows = c.query("SELECT username, session_key FROM lastfm_links WHERE career = $1", { career });
        if (rows.empty())
            return std::nullopt;
        return LastfmLink { rows[0].text(0), rows[0].text(1) };
    });
}

void Store::save_lastfm_link(const std::string& career, const LastfmLink& link, std::int64_t now)
{
    with_connection([&](Connection& c) {
        // Linking again overwrites the username, key and time together, so a key is not left
        // paired with an earlier username.
        c.execute("INSERT INTO lastfm_links (career, username, session_key, linked_at) VALUES ($1, $2, $3, $4) "
                  "ON CONFLICT (career) DO UPDATE SET username = excluded.username, "
                  "session_key = excluded.session_key, linked_at = excluded.linked_at",
            { career, link.user, link.session_key, now });
        return 0;
    });
}

void Store::drop_lastfm_link(const std::string& career)
{
    with_connection([&](Connection& c) {
        // Dropping a link that does not exist deletes nothing and is not reported.
        c.execute("DELETE FROM lastfm_links WHERE career = $1", { career });
        return 0;
    });
}

} // namespace vomlar::store

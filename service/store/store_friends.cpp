/*
 * Keeps friendships, pending friend requests and presence in the database, and queues push hints
 * for the people a change concerns. A friendship is two mirrored rows, one per direction, so it
 * can be looked up from either side by `address`; a request is one directed row that turns into
 * those two rows when it is accepted or answered by a request back. Reads run in with_connection,
 * while changes run in writing, whose callback fills the hints beside its statements. Presence
 * older than the caller's `fresh_since` counts as absent, both when the lists are read and when a
 * new beat is compared with the old one.
 */
#include "store/store_access.h"

namespace vomlar::store {

namespace {

// Fields are matched by position alone: nine columns in a row from `first`, in the order app,
// game, room, state, mode, map, joinable, code, at. kContactColumns and the column list in
// set_presence must both keep that order.
Presence presence_from(const Row& row, size_t first)
{
    Presence p;
    p.app = row.text(first);
    p.game = row.text(first + 1);
    p.room = row.text(first + 2);
    p.state = row.text(first + 3);
    p.mode = row.text(first + 4);
    p.map = row.text(first + 5);
    p.joinable = row.integer(first + 6) != 0;
    p.code = row.text(first + 7);
    p.at = row.integer(first + 8);
    return p;
}

// Goes after `x.other` in a SELECT, which puts the address at 0, the name at 1 and presence at 2
// to 10, as contact_from expects. The query must define the aliases `i` and `p`.
const char* kContactColumns = "i.name, p.app, p.game, p.room, p.state, p.mode, p.map, p.joinable, p.code, p.at";

Contact contact_from(const Row& row)
{
    Contact c;
    c.address = row.text(0);
    c.chosen_name = row.optional_text(1);
    // Column 2 is p.app. It is NULL when the left join found no fresh presence row, and the
    // contact then carries no presence at all.
    if (!row.is_null(2))
        c.presence = presence_from(row, 2);
    return c;
}

} // namespace

FriendLists Store::friend_lists(const std::string& address, std::int64_t fresh_since)
{
    return with_connection([&](Connection& c) {
        FriendLists lists;
        // The age limit belongs in the join condition: in a WHERE clause it would drop every
        // contact whose presence is stale or absent, instead of listing them without it.
        const std::string joins = " LEFT JOIN identities i ON i.address = x.other"
                                  " LEFT JOIN presence p ON p.address = x.other AND p.at >= $2";
        for (const auto& row : c.query(std::string("SELECT x.other, ") + kContactColumns
                     + " FROM (SELECT friend AS other, since AS at FROM friendships WHERE address = $1) x" + joins
                     + " ORDER BY x.at, x.other",
                 { address, fresh_since }))
            lists.friends.push_back(contact_from(row));
        for (const auto& row : c.query(std::string("SELECT x.other, ") + kContactColumns
                     + " FROM (SELECT sender AS other, at FROM friend_requests WHERE recipient = $1) x" + joins
                     + " ORDER BY x.at, x.other",
                 { address, fresh_since })) {
            auto contact = contact_from(row);
            // The shared join also fetches presence for people who have only asked, so it is
            // removed here; presence is for friends.
            contact.presence.reset();
            lists.incoming.push_back(contact);
        }
        for (const auto& row : c.query(std::string("SELECT x.other, ") + kContactColumns
                     + " FROM (SELECT recipient AS other, at FROM friend_requests WHERE sender = $1) x" + joins
                     + " ORDER BY x.at, x.other",
                 { address, fresh_since })) {
            auto contact = contact_from(row);
            // Someone who has not yet answered a request must not have their presence shown to the
            // sender either.
            contact.presence.reset();
            lists.outgoing.push_back(contact);
        }
        return lists;
    });
}

// The checks run in order: existing friendship, request the other way, then a new request. If A
// asks B the result is Sent; if B then asks A, A's row is deleted and both become friends; a
// further request from either gives AlreadyFriends.
RequestOutcome Store::request_friend(const std::string& from, const std::string& to, std::int64_t now)
{
    return writing(Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        // Two players asking each other at once must meet: without this, each transaction
        // misses the other's uncommitted request and both stay pending. SQLite writers are
        // already one at a time; PostgreSQL takes a lock on the pair until commit.
        if (c.dialect() == Dialect::Postgres) {
            // Sorting the two addresses gives both directions one key: a asking b and b asking a
            // both lock "a:b".
            const auto pair = from < to ? from + ":" + to : to + ":" + from;
            c.query("SELECT pg_advisory_xact_lock(hashtextextended($1, 7))", { pair });
        }
        // One direction is enough to test, because the two rows are inserted by one statement and
        // deleted by one statement.
        if (!c.query("SELECT 1 FROM friendships WHERE address = $1 AND friend = $2", { from, to }).empty())
            return RequestOutcome::AlreadyFriends;
        // Asking someone who already asked you is the same as accepting.
        if (c.execute("DELETE FROM friend_requests WHERE sender = $1 AND recipient = $2", { to, from }) > 0) {
            // The second tuple swaps $1 and $2 to write the mirrored row. A row that already
            // exists is kept with its original `since`.
            c.execute("INSERT INTO friendships (address, friend, since) VALUES ($1, $2, $3), ($2, $1, $3) "
                      "ON CONFLICT DO NOTHING",
                { from, to, now });
            hints.push_back(push::hint_from(push::HintKind::Friends, to, from));
            return RequestOutcome::BecameFriends;
        }
        auto inserted = c.execute("INSERT INTO friend_requests (sender, recipient, at) VALUES ($1, $2, $3) "
                                  "ON CONFLICT DO NOTHING",
            { from, to, now });
        // No inserted row means the same request is already pending. Returning before the hint
        // keeps repeated requests from notifying the recipient again.
        if (inserted != 1)
            return RequestOutcome::AlreadySent;
        hints.push_back(push::hint_from(push::HintKind::Request, to, from));
        return RequestOutcome::Sent;
    });
}

// The delete doubles as the check that `sender` really asked `me`; without such a request nothing
// is created. It shares a transaction with the insert, so the request cannot disappear without the
// friendship taking its place.
bool Store::accept_friend(const std::string& me, const std::string& sender, std::int64_t now)
{
    return writing(Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        if (c.execute("DELETE FROM friend_requests WHERE sender = $1 AND recipient = $2", { sender, me }) == 0)
            return false;
        c.execute("INSERT INTO friendships (address, friend, since) VALUES ($1, $2, $3), ($2, $1, $3) "
                  "ON CONFLICT DO NOTHING",
            { me, sender, now });
        hints.push_back(push::hint_from(push::HintKind::Friends, sender, me));
        return true;
    });
}

// Withdrawing and declining delete the same row, so `by` does not affect what is removed. It only
// selects who is told: the side that did not act.
bool Store::drop_request(const std::string& sender, const std::string& recipient, DroppedBy by)
{
    return writing(Commit::Statement, [&](Connection& c, push::Hints& hints) {
        if (c.execute("DELETE FROM friend_requests WHERE sender = $1 AND recipient = $2", { sender, recipient }) == 0)
            return false;
        if (by == DroppedBy::Sender)
            hints.push_back(push::hint_from(push::HintKind::Friends, recipient, sender));
        else
            hints.push_back(push::hint_from(push::HintKind::Friends, sender, recipient));
        return true;
    });
}

bool Store::remove_friend(const std::string& me, const std::string& other)
{
    return writing(Commit::Statement, [&](Connection& c, push::Hints& hints) {
        // Both directions go in one statement, so no one-sided friendship remains, whichever of
        // the two ends it.
        if (c.execute("DELETE FROM friendships WHERE (address = $1 AND friend = $2) OR (address = $2 AND friend = $1)",
                { me, other })
            == 0)
            return false;
        hints.push_back(push::hint_from(push::HintKind::Friends, other, me));
        return true;
    });
}

bool Store::are_friends(const std::string& a, const std::string& b)
{
    return with_connection([&](Connection& c) {
        return !c.query("SELECT 1 FROM friendships WHERE address = $1 AND friend = $2", { a, b }).empty();
    });
}

// Stores every beat but hints friends only when they would see a difference. A newer `at` alone is
// not one, which keeps steady beats from producing a hint per friend each time.
void Store::set_presence(const std::string& address, const Presence& p, std::int64_t fresh_since)
{
    static const std::string columns = "app, game, room, state, mode, map, joinable, code, at";
    static const std::string upsert = "INSERT INTO presence (address, " + columns
        + ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (address) DO UPDATE SET "
          "app = excluded.app, game = excluded.game, room = excluded.room, state = excluded.state, "
          "mode = excluded.mode, map = excluded.map, joinable = excluded.joinable, code = excluded.code, "
          "at = excluded.at";
    // Beats are frequent, so on PostgreSQL the previous presence is read by the statement that
    // replaces it (its snapshot is from before the change). SQLite reads it first, in the same
    // transaction. Two beats at the same moment may both see the change: one hint too many.
    static const std::string read_and_replace = "WITH previous AS (SELECT " + columns
        + " FROM presence WHERE address = $1), stored AS (" + upsert + " RETURNING 1) SELECT * FROM previous";
    // The order must follow $1 to $10 in the upsert. `joinable` is stored as 1 or 0, which
    // presence_from turns back into a bool.
    const std::vector<Value> values
        = { address, p.app, p.game, p.room, p.state, p.mode, p.map, std::int64_t(p.joinable ? 1 : 0), p.code, p.at };
    const bool postgres = m_dialect == Dialect::Postgres;
    // One PostgreSQL statement is atomic by itself; the separate read and write for SQLite need a
    // transaction around them.
    writing(postgres ? Commit::Statement : Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        Rows previous;
        if (postgres) {
            previous = c.query(read_and_replace, values);
        } else {
            previous = c.query("SELECT " + columns + " FROM presence WHERE address = $1", { address });
            c.execute(upsert, values);
        }
        // No earlier row means this is the first presence for the address, which is news without
        // any comparison.
        bool changed = previous.empty();
        if (!changed) {
            const auto old = presence_from(previous[0], 0);
            // An expired presence counts as changed even if the fields match, because friends no
            // longer saw it. With `fresh_since` 1000, an identical presence from 900 produces
            // hints and one from 1000 does not, matching the `>=` in friend_lists.
            changed = old.at < fresh_since || old.app != p.app || old.game != p.game || old.room != p.room
                || old.state != p.state || old.mode != p.mode || old.map != p.map || old.joinable != p.joinable
                || old.code != p.code;
        }
        // Only friends see presence, so only they hear of it.
        if (changed)
            for (const auto& row : c.query("SELECT friend FROM friendships WHERE address = $1", { address }))
                hints.push_back(push::hint_from(push::HintKind::Presence, row.text(0), address));
        return 0;
    });
}

} // namespace vomlar::store

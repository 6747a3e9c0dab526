/*
 * Stores messages, counts the unread ones per sender and returns the newest part of a
 * conversation. A message is unread while `read_at` is NULL, and fetching the conversation is what
 * sets it, so conversation changes what unread returns next.
 */
#include "store/store_access.h"

namespace vomlar::store {

Message Store::send_message(const std::string& from, const std::string& to, const std::string& text, std::int64_t now)
{
    return writing(Commit::Statement, [&](Connection& c, push::Hints& hints) {
        // The database assigns the id, and RETURNING hands it back so the complete Message can be
        // built without a second query.
        auto rows = c.query("INSERT INTO messages (sender, recipient, text, at) VALUES ($1, $2, $3, $4) RETURNING id",
            { from, to, text, now });
        hints.push_back(push::message_hint(to, from, text));
        return Message { rows.at(0).integer(0), from, to, text, now };
    });
}

std::map<std::string, std::int64_t> Store::unread(const std::string& me)
{
    return with_connection([&](Connection& c) {
        std::map<std::string, std::int64_t> counts;
        // Senders with nothing unread have no group, so they are missing from the map rather than
        // present with zero.
        for (const auto& row :
            c.query("SELECT sender, COUNT(*) FROM messages WHERE recipient = $1 AND read_at IS NULL GROUP BY sender",
                { me }))
            counts[row.text(0)] = row.integer(1);
        return counts;
    });
}

std::vector<Message> Store::conversation(const std::string& me, const std::string& other, std::int64_t now, int limit)
{
    return with_connection([&](Connection& c) {
        std::vector<Message> out;
        // Each direction is the newest end of one range of messages_pair, so the cost is the
        // limit's, however long either inbox grows.
        auto rows = c.query("SELECT * FROM (SELECT id, sender, recipient, text, at FROM messages WHERE recipient = $2 "
                            "AND sender = $1 ORDER BY id DESC LIMIT $3) mine UNION ALL SELECT * FROM (SELECT id, "
                            "sender, recipient, text, at FROM messages WHERE recipient = $1 AND sender = $2 ORDER BY "
                            "id DESC LIMIT $3) theirs ORDER BY id DESC LIMIT $3",
            { me, other, std::int64_t(limit) });
        // Rows arrive newest first and are reversed for reading order. With limit 2, ids 3 and 7
        // one way and 5 and 9 the other merge to 9, 7 and come out as 7, 9.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            out.push_back(Message { it->integer(0), it->text(1), it->text(2), it->text(3), it->integer(4) });
        // This marks everything unread from `other`, including messages too old to fit within the
        // limit. Messages sent by `me` stay untouched, as their read state belongs to the
        // recipient.
        c.execute("UPDATE messages SET read_at = $3 WHERE recipient = $1 AND sender = $2 AND read_at IS NULL",
            { me, other, now });
        return out;
    });
}

} // namespace vomlar::store

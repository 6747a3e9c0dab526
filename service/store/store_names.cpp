/*
 * Keeps one chosen name per address, both as written and in lower case for lookups. Choosing a
 * name takes it away from any other address holding it under the same kind. Changes queue hints
 * for the player and the boards, and raise m_generation once the write has returned.
 */
#include "store/store_access.h"

#include <cctype>

namespace vomlar::store {

std::optional<Identity> Store::chosen_name(const std::string& address)
{
    return with_connection([&](Connection& c) -> std::optional<Identity> {
        auto rows = c.query("SELECT kind, name FROM identities WHERE address = $1", { address });
        if (rows.empty())
            return std::nullopt;
        return Identity { rows[0].text(0), rows[0].text(1) };
    });
}

void Store::choose_name(const std::string& address, const Identity& identity, std::int64_t now)
{
    std::string lower = identity.name;
    // The cast matters because std::tolower is undefined for negative char values, which bytes of
    // non-ASCII names can be. Conversion goes byte by byte, so it is not full Unicode case
    // folding.
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    writing(Commit::Transaction, [&](Connection& c, push::Hints& hints) {
        // The chooser has just shown that the wallet holds the name, so whoever chose it
        // before no longer does.
        c.execute("DELETE FROM identities WHERE kind = $1 AND name_lower = $2 AND address <> $3",
            { identity.kind, lower, address });
        // Shares the transaction with the delete, so the previous holder does not lose the name
        // unless the new row is stored as well.
        c.execute("INSERT INTO identities (address, kind, name, name_lower, updated_at) VALUES ($1, $2, $3, $4, $5) "
                  "ON CONFLICT (address) DO UPDATE SET kind = excluded.kind, name = excluded.name, "
                  "name_lower = excluded.name_lower, updated_at = excluded.updated_at",
            { address, identity.kind, identity.name, lower, now });
        hints.push_back(push::own_hint(push::HintKind::Name, address));
        hints.push_back(push::boards_hint());
        return 0;
    });
    // Raised after the write, so whoever sees the new number can already read the new name.
    ++m_generation;
}

bool Store::release_name(const std::string& address, const Identity& identity)
{
    auto released = writing(Commit::Statement, [&](Connection& c, push::Hints& hints) {
        // Kind and name must still match exactly, so a different name chosen in the meantime
        // survives a late release.
        auto dropped = c.execute("DELETE FROM identities WHERE address = $1 AND kind = $2 AND name = $3",
            { address, identity.kind, identity.name });
        if (dropped > 0) {
            hints.push_back(push::own_hint(push::HintKind::Name, address));
            hints.push_back(push::boards_hint());
        }
        return dropped;
    });
    if (released > 0)
        ++m_generation;
    return released > 0;
}

// Matching is exact against the stored lower-case form, so the argument must already be lower
// case. Several addresses can match, since different kinds may share a name; the least recently
// updated comes first.
std::vector<std::string> Store::players_named(const std::string& lower_name)
{
    return with_connection([&](Connection& c) {
        std::vector<std::string> out;
        for (const auto& row :
            c.query("SELECT address FROM identities WHERE name_lower = $1 ORDER BY updated_at", { lower_name }))
            out.push_back(row.text(0));
        return out;
    });
}

} // namespace vomlar::store

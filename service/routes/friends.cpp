/*
 * Answers a player's friend list and carries out the actions on it. A POST names one action, and
 * each refusal leaves by throwing ApiError, so the list at the end is sent only after the action
 * went through. A friend request takes a typed name or an address and resolves it to a single
 * player, while accepting, declining, cancelling and removing take an address alone. Presence is
 * cleaned of invisible characters before it is stored, and both storing and listing pass the store
 * a cutoff worked out from the same lifetime setting.
 */
#include "routes/routes.h"
#include "text/visible_text.h"

#include <algorithm>

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

namespace {

// Room and join codes of the games run up to 96 characters.
constexpr size_t kLongestRoom = 96;

json contact_json(Context& context, const store::Contact& contact)
{
    json out = { { "address", contact.address } };
    // The chosen name only says that a lookup is worthwhile; the name shown is the one
    // current_name finds, and the key is left out when it finds none.
    if (contact.chosen_name) {
        if (auto held = current_name(context, contact.address))
            out["vomlarName"] = held->name;
    }
    auto names = context.market.operator_names(contact.address);
    if (!names.empty())
        out["name"] = names.front();
    if (contact.presence) {
        const auto& p = *contact.presence;
        out["presence"] = { { "app", p.app }, { "game", p.game }, { "room", p.room }, { "state", p.state },
            { "mode", p.mode }, { "map", p.map }, { "joinable", p.joinable }, { "code", p.code }, { "at", p.at } };
    }
    return out;
}

json snapshot(Context& context, const std::string& address)
{
    // The setting is in seconds and the clock in milliseconds: a lifetime of 90 puts the cutoff
    // 90000 before now. The LL keeps the product in 64 bits.
    auto fresh_since = now_ms() - context.settings.presence_ttl_seconds * 1000LL;
    auto lists = context.store.friend_lists(address, fresh_since);
    // The arrays are made up front, so an empty list reaches the page as [] and not as a missing
    // key.
    json out = { { "friends", json::array() }, { "incoming", json::array() }, { "outgoing", json::array() } };
    for (const auto& c : lists.friends)
        out["friends"].push_back(contact_json(context, c));
    for (const auto& c : lists.incoming)
        out["incoming"].push_back(contact_json(context, c));
    for (const auto& c : lists.outgoing)
        out["outgoing"].push_back(contact_json(context, c));
    return out;
}

std::string trimmed(const std::string& text)
{
    auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but whitespace ends here; substr would throw if given npos as its start. For
    // "  kilo \n", first is 2 and last is 5, so four characters are kept.
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Typed names are matched without case against launcher names of every kind and operator
// names. Names are unique only within a kind, so an operator and an ENS holder can both be
// "kilo.eth": when the text points at more than one player, the request goes to nobody.
std::string resolve_player(Context& context, const std::string& typed)
{
    // An address is taken as it is, in lower case, without asking whether the store knows a player
    // there.
    if (http::is_address(typed))
        return http::lower(typed);
    auto wanted = http::lower(typed);
    std::vector<std::string> found;
    // Adds each address once, so a player who holds the name both as a launcher name and as an
    // operator name counts as one match and not as an ambiguity.
    auto add = [&found](const std::string& address) {
        if (std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(address);
    };
    // Only someone who still holds the name answers to it; the first chooser of a name that
    // has since changed hands must not receive requests meant for its new holder.
    for (const auto& candidate : context.store.players_named(wanted)) {
        auto held = current_name(context, candidate);
        if (held && http::lower(held->name) == wanted)
            add(candidate);
    }
    for (const auto& owner : context.market.owners_of_operator(wanted))
        add(owner);
    if (found.size() > 1)
        throw ApiError(409, "Two players go by that name. Ask for their address and send the request to it.");
    if (found.empty())
        throw ApiError(404, "No player goes by " + typed + ".");
    return found.front();
}

std::string target_address(http::Call& call)
{
    auto target = call.text("target", 64);
    if (!http::is_address(target))
        throw ApiError(400, "Field target must be a wallet address.");
    return http::lower(target);
}

store::Presence read_presence(http::Call& call)
{
    store::Presence p;
    // The default stands in only for a field that was not sent; one sent empty stays empty and is
    // refused below.
    p.app = call.optional_text("app", 32).value_or("vomlar");
    p.game = call.optional_text("game", 32).value_or("");
    p.room = call.optional_text("room", kLongestRoom).value_or("");
    p.state = call.optional_text("state", 16).value_or("");
    p.mode = call.optional_text("mode", 16).value_or("");
    p.map = call.optional_text("map", 64).value_or("");
    p.code = call.optional_text("code", kLongestRoom).value_or("");
    p.joinable = call.flag("joinable");
    // Friends see these as text; nothing in them may reorder or hide what the list shows.
    for (auto* field : { &p.app, &p.game, &p.room, &p.state, &p.mode, &p.map, &p.code })
        *field = text::without_invisible(*field, text::LineBreaks::Drop);
    // Checked after the stripping, since a value made only of invisible characters is empty by
    // now. The game key is likewise tested in the form that will be stored; an empty one is
    // allowed.
    if (p.app.empty())
        throw ApiError(400, "Field app must not be empty.");
    if (!p.game.empty() && !is_game_key(p.game))
        throw ApiError(400, "Unknown game.");
    // Stamped with the server's clock, so a client cannot make its presence look fresher than it
    // is.
    p.at = now_ms();
    return p;
}

} // namespace

void add_friends(http::Router& router, Context& context)
{
    // Both handlers hold the context by reference, so it must outlive the router.
    router.get("/friends", http::Auth::Required,
        [&context](http::Call& call) -> json { return snapshot(context, call.player().address); });

    router.post("/friends", http::Auth::Required, [&context](http::Call& call) -> json {
        const auto& me = call.player().address;
        auto action = call.text("action", 20);
        auto now = now_ms();
        if (action == "presence") {
            context.store.set_presence(me, read_presence(call), now - context.settings.presence_ttl_seconds * 1000LL);
        } else if (action == "request") {
            auto typed = trimmed(call.text("target", 100));
            if (typed.empty())
                throw ApiError(400, "Type the name of the player to add.");
            // Refused, not stripped: stripping could turn the text into another player's name. The
            // answer leaves out what was typed, unlike the one in resolve_player.
            if (text::has_invisible(typed))
                throw ApiError(404, "No player goes by that name.");
            auto other = resolve_player(context, typed);
            // Compared after resolving, so a player's own name is caught as well as their own
            // address.
            if (other == me)
                throw ApiError(400, "That is you.");
            // Only this outcome is an error; any other goes on to the fresh list.
            if (context.store.request_friend(me, other, now) == store::RequestOutcome::AlreadyFriends)
                throw ApiError(409, "You are already friends with " + typed + ".");
        } else if (action == "accept") {
            if (!context.store.accept_friend(me, target_address(call), now))
                throw ApiError(404, "There is no friend request from that player.");
        } else if (action == "decline") {
            // The sender goes first and the recipient second. Here the caller is the recipient,
            // while in cancel below the caller is the sender; swapping them would look for a
            // request going the other way.
            if (!context.store.drop_request(target_address(call), me, store::DroppedBy::Recipient))
                throw ApiError(404, "There is no friend request from that player.");
        } else if (action == "cancel") {
            if (!context.store.drop_request(me, target_address(call), store::DroppedBy::Sender))
                throw ApiError(404, "You have no request out to that player.");
        } else if (action == "remove") {
            if (!context.store.remove_friend(me, target_address(call)))
                throw ApiError(404, "That player is not your friend.");
        } else {
            throw ApiError(400, "Unknown action.");
        }
        // Read after the write, so the page gets the changed list without asking again.
        return snapshot(context, me);
    });
}

} // namespace vomlar::routes

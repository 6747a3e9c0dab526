/*
 * Lets signed-in players read and send direct messages between friends. Reading a conversation and
 * sending both pass through friend_address, which checks the address and the friendship before any
 * message is touched. GET /dm without "with" gives unread counts by sender instead.
 */
#include "routes/routes.h"
#include "text/visible_text.h"

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

namespace {

constexpr size_t kLongestMessage = 500;
constexpr int kConversationLength = 200;

json message_json(const store::Message& m)
{
    return { { "id", m.id }, { "from", m.from }, { "to", m.to }, { "text", m.text }, { "at", m.at } };
}

std::string friend_address(Context& context, const std::string& me, const std::string& other)
{
    if (!http::is_address(other))
        throw ApiError(400, "Messages go to a wallet address.");
    // Callers must go on with the returned address, not the one they passed in, so that the
    // friendship check and the messages use the same spelling.
    auto address = http::lower(other);
    if (!context.store.are_friends(me, address))
        throw ApiError(403, "You can only message your friends.");
    return address;
}

// Empty text counts as blank too, because the search then finds nothing.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

} // namespace

void add_messages(http::Router& router, Context& context)
{
    router.get("/dm", http::Auth::Required, [&context](http::Call& call) -> json {
        const auto& me = call.player().address;
        if (auto with = call.query("with", 64)) {
            auto other = friend_address(context, me, *with);
            json messages = json::array();
            for (const auto& m : context.store.conversation(me, other, now_ms(), kConversationLength))
                messages.push_back(message_json(m));
            return { { "with", other }, { "messages", messages } };
        }
        // Starts as an object so that no unread messages gives {} and not null.
        json unread = json::object();
        for (const auto& [from, count] : context.store.unread(me))
            unread[from] = count;
        return { { "unread", unread } };
    });

    router.post("/dm", http::Auth::Required, [&context](http::Call& call) -> json {
        const auto& me = call.player().address;
        auto to = call.text("to", 64);
        // Line feeds are kept; whatever else would hide or reorder text is left out.
        auto text = text::without_invisible(call.text("text", kLongestMessage), text::LineBreaks::Keep);
        // Tested after the invisible characters are gone, so a message made only of those is
        // refused as well.
        if (blank(text))
            throw ApiError(400, "Write something first.");
        auto other = friend_address(context, me, to);
        return { { "ok", true }, { "message", message_json(context.store.send_message(me, other, text, now_ms())) } };
    });
}

} // namespace vomlar::routes

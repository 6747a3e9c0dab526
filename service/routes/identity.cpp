#include "routes/routes.h"
#include "text/visible_text.h"

#include <algorithm>

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

namespace {

using upstream::Freshness;

json options_for(Context& context, const std::string& address)
{
    return { { "gravepit", context.market.operator_names(address) },
        { "eth", context.market.web3_name("eth", address) }, { "ron", context.market.web3_name("ron", address) },
        { "ud", context.market.web3_name("ud", address) }, { "address", address } };
}

json chosen_json(const std::optional<store::Identity>& chosen)
{
    if (!chosen)
        return nullptr;
    return { { "kind", chosen->kind }, { "name", chosen->name } };
}

} // namespace

std::optional<store::Identity> current_name(Context& context, const std::string& address)
{
    auto chosen = context.store.chosen_name(address);
    if (!chosen)
        return std::nullopt;
    // Chosen before such names were refused: it is not shown as anyone's name.
    if (text::has_invisible(chosen->name)) {
        context.store.release_name(address, *chosen);
        return std::nullopt;
    }
    // A cached "no" may be older than the choice another instance has just checked at the
    // source, so only a fresh answer releases the name. Once asked, the cache holds that answer.
    if (context.market.holds(chosen->kind, address, chosen->name) == false
        && context.market.holds(chosen->kind, address, chosen->name, Freshness::Fresh) == false) {
        context.store.release_name(address, *chosen);
        return std::nullopt;
    }
    return chosen;
}

void add_identity(http::Router& router, Context& context)
{
    router.get("/identity", http::Auth::Required, [&context](http::Call& call) -> json {
        const auto& me = call.player().address;
        return { { "chosen", chosen_json(current_name(context, me)) }, { "options", options_for(context, me) } };
    });

    router.post("/identity", http::Auth::Required, [&context](http::Call& call) -> json {
        const auto& me = call.player().address;
        auto kind = call.text("use", 16);
        auto name = call.text("name", 253);
        if (kind != "gravepit" && kind != "eth" && kind != "ron" && kind != "ud" && kind != "address")
            throw ApiError(400, "Unknown kind of name.");
        if (text::has_invisible(name))
            throw ApiError(400, "Names cannot hold invisible or direction-changing characters.");
        // Only a name the wallet holds right now can be chosen, checked at its source: the choice
        // takes the name from whoever had it, so a cached answer must not decide it.
        if (context.market.has_source(kind) && !context.market.holds(kind, me, name, Freshness::Fresh).has_value())
            throw ApiError(502, "The source of that name did not answer. Try again in a moment.");
        auto options = options_for(context, me);
        bool held = false;
        if (kind == "gravepit") {
            const auto& names = options["gravepit"];
            held = std::find(names.begin(), names.end(), json(name)) != names.end();
        } else if (kind == "address") {
            held = http::lower(name) == me;
            name = me;
        } else {
            held = !name.empty() && options[kind].get<std::string>() == name;
        }
        if (!held)
            throw ApiError(403, "Your wallet does not hold that name.");
        store::Identity chosen { kind, name };
        context.store.choose_name(me, chosen, now_ms());
        return { { "chosen", chosen_json(chosen) }, { "options", options } };
    });
}

} // namespace vomlar::routes

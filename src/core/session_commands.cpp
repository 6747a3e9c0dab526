#include "core/session_commands.h"

#include "core/catalogue.h"

#include <algorithm>
#include <cctype>

namespace vomlar {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

std::string signed_in_address(App& app)
{
    auto session = app.state.read_session();
    if (!session || !(*session)["address"].is_string())
        return {};
    return lower((*session)["address"].get<std::string>());
}

namespace {

// A write for a wallet that is no longer signed in comes too late: it must not show for the next.
bool is_signed_in(App& app, const std::string& address)
{
    return !address.empty() && lower(address) == signed_in_address(app);
}

} // namespace

nlohmann::json shared_record(App& app)
{
    auto session = app.state.read_session();
    std::string address
        = session && (*session)["address"].is_string() ? lower((*session)["address"].get<std::string>()) : "";
    auto facts = app.facts.for_address(address);
    nlohmann::json record = { { "session", session ? *session : nlohmann::json(nullptr) }, { "name", facts.name },
        { "nameRevision", facts.name_revision }, { "lastfm", nullptr } };
    if (facts.lastfm)
        record["lastfm"] = { { "linked", facts.lastfm->linked }, { "user", facts.lastfm->user } };
    return record;
}

void announce_shared(App& app)
{
    auto record = shared_record(app);
    for (const char* label : { "main", "overlay" })
        if (app.shell.has_window(label))
            app.shell.emit_to(label, "vomlar://shared", record);
}

namespace {

// A game page handed the session keeps it only while it is the session the launcher keeps: the
// frame bridge of every document in the window drops the token it was given.
void take_back_game_sessions(App& app)
{
    for (const auto& label : app.shell.window_labels()) {
        const CatalogueEntry* entry = is_game_label(label) ? find_game(game_key_of(label)) : nullptr;
        if (entry && entry->hands_session)
            app.shell.evaluate_script(label, "window.postMessage({ type: 'vomlar:session', session: null }, '*');");
    }
}

} // namespace

Answer command_session(App& app, const Caller&, Arguments&)
{
    auto session = app.state.read_session();
    return Answer::ok(session ? *session : nlohmann::json(nullptr));
}

Answer command_set_session(App& app, const Caller&, Arguments& args)
{
    auto token = args.text("token");
    auto address = args.text("address");
    auto career = args.text("career");
    double expires_at = args.number("expiresAt");
    if (args.failed())
        return {};
    if (auto error = app.state.set_session(token, address, career, expires_at))
        return Answer::fail(*error);
    app.facts.forget_all_but(lower(address));
    // Runs heard while nobody was signed in belong to whoever signs in next.
    app.pending_results.claim_unowned(app.state, lower(address));
    announce_shared(app);
    take_back_game_sessions(app);
    return Answer::ok();
}

Answer command_clear_session(App& app, const Caller&, Arguments&)
{
    app.state.clear_session();
    app.facts.forget_all_but("");
    announce_shared(app);
    take_back_game_sessions(app);
    return Answer::ok();
}

Answer command_shared(App& app, const Caller&, Arguments&) { return Answer::ok(shared_record(app)); }

Answer command_set_name(App& app, const Caller&, Arguments& args)
{
    auto address = args.text("address");
    auto name = args.text("name");
    // The revision the caller's answer was asked under: a newer write wins over it.
    auto since = args.whole_or_null("since");
    if (args.failed())
        return {};
    if (is_signed_in(app, address) && app.facts.set_name(lower(address), name, since))
        announce_shared(app);
    return Answer::ok(shared_record(app));
}

Answer command_set_lastfm(App& app, const Caller&, Arguments& args)
{
    auto address = args.text("address");
    bool linked = args.boolean("linked");
    auto user = args.text("user");
    if (args.failed())
        return {};
    if (is_signed_in(app, address)) {
        app.facts.set_lastfm(lower(address), { linked, linked ? user : std::string() });
        announce_shared(app);
    }
    return Answer::ok(shared_record(app));
}

Answer command_get_settings(App& app, const Caller&, Arguments&) { return Answer::ok(app.state.get_settings()); }

} // namespace vomlar

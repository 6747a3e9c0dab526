/*
 * Links the player's Remix and Last.fm accounts through separate sign-in windows. For Remix, a
 * page reports its state by calling set_remix, which stores the setting and announces it to the
 * windows. For Last.fm, the launcher passes in an authorisation address, which is checked before a
 * window opens on it; that window's navigations are then watched for the maker site's callback,
 * whose token is announced. When either sign-in finishes, its window is closed and the main window
 * shown.
 */
#include "core/account_connections.h"

#include "core/catalogue.h"
#include "core/main_window.h"
#include "core/script_composer.h"
#include "core/url.h"

namespace vomlar {

namespace {

constexpr const char* k_remix = "remix";
constexpr const char* k_lastfm = "lastfm";

bool is_maker_host(const Deployment& deployment, const std::string& host)
{
    std::string maker = deployment.host("maker");
    return !maker.empty() && (host == maker || host == "www." + maker);
}

// The access policy lets every listed game site call set_remix, so this narrows it to the remix
// window and to games marked on_remix: squadron may report, mars may not.
bool may_report_remix(const std::string& label)
{
    if (label == k_remix)
        return true;
    if (!is_game_label(label))
        return false;
    const CatalogueEntry* entry = find_game(game_key_of(label));
    return entry && entry->on_remix;
}

} // namespace

WindowSpec remix_window_spec(App& app)
{
    WindowSpec window_spec;
    window_spec.label = k_remix;
    window_spec.url = app.deployment.https_address("remix", "/");
    window_spec.title = "Connect your Remix account";
    window_spec.size = { 1100, 800 };
    window_spec.min_size = { 720, 560 };
    window_spec.centred = true;
    window_spec.theme = Theme::Dark;
    window_spec.scripts = { remix_signin_script(RemixConnect::Connect) };
    window_spec.new_window = NewWindowRule::Popup;
    return window_spec;
}

WindowSpec lastfm_window_spec(App& app, const std::string& address)
{
    WindowSpec window_spec;
    window_spec.label = k_lastfm;
    window_spec.url = address;
    window_spec.title = "Connect Last.fm";
    window_spec.size = { 560, 800 };
    window_spec.min_size = { 420, 560 };
    window_spec.centred = true;
    window_spec.theme = Theme::Dark;
    window_spec.new_window = NewWindowRule::Browser;
    // Both rules hold app by reference, so it must outlive the window. The page-load rule looks
    // for the same callback but drops the yes or no.
    window_spec.navigation_rule = [&app](const std::string& url) { return catch_lastfm_token(app, url); };
    window_spec.page_load_rule = [&app](const std::string& url) { catch_lastfm_token(app, url); };
    return window_spec;
}

std::string lastfm_token_of(const std::string& address)
{
    auto url = parse_url(address);
    if (!url || !url->query)
        return {};
    return query_value(*url->query, "token").value_or("");
}

bool catch_lastfm_token(App& app, const std::string& address)
{
    auto url = parse_url(address);
    if (!url || !is_maker_host(app.deployment, url->host))
        return false;
    std::string path = url->path;
    constexpr std::string_view html = ".html";
    // Strips the ending as often as it occurs, so "/lastfm.html" and "/lastfm.html.html" both
    // become "/lastfm". A path such as "/lastfm/" is left alone and does not match.
    while (path.size() >= html.size() && path.compare(path.size() - html.size(), html.size(), html) == 0)
        path.resize(path.size() - html.size());
    if (path != "/lastfm")
        return false;
    // The task gets its own copy of the token, because address is a reference that may be gone by
    // the time the pool runs it.
    std::string token = lastfm_token_of(address);
    // Runs from the webview's navigation decision on the main thread: window work waits for
    // that thread, so it goes to the pool.
    app.pool.spawn([&app, token] {
        app.shell.emit_all("vomlar://lastfm-token", token);
        app.shell.close(k_lastfm);
        show_main(app);
    });
    return true;
}

LastfmAddress check_lastfm_address(const Deployment& deployment, const std::string& address)
{
    auto url = parse_url(address);
    if (!url)
        return LastfmAddress::Unparsable;
    std::string lastfm = deployment.host("lastfm");
    // rfind with position 0 tests only the start of the path: "/api/auth/" passes, "/x/api/auth"
    // does not. An empty configured host refuses every address.
    if (url->scheme != "https" || lastfm.empty() || url->host != lastfm || url->path.rfind("/api/auth", 0) != 0)
        return LastfmAddress::Foreign;
    return LastfmAddress::Accepted;
}

Answer command_connect_remix(App& app, const Caller&, Arguments& args)
{
    if (args.failed())
        return {};
    // An open sign-in window is brought forward, not rebuilt, so a sign-in in progress is not
    // lost.
    if (app.shell.has_window(k_remix)) {
        app.shell.unminimise(k_remix);
        app.shell.show(k_remix);
        app.shell.focus(k_remix);
        return Answer::ok();
    }
    return Answer::from(app.shell.create_window(remix_window_spec(app)));
}

Answer command_set_remix(App& app, const Caller& caller, Arguments& args)
{
    // Both arguments are required; if either is missing or not a boolean, nothing is written or
    // announced.
    bool connected = args.boolean("connected");
    bool done = args.boolean("done");
    if (args.failed())
        return {};
    // A game that may not report still gets a plain success, with the setting left as it was.
    if (!may_report_remix(caller.label))
        return Answer::ok();
    app.state.write_setting("remix", connected);
    app.shell.emit_all("vomlar://remix", connected);
    // A game page sending done closes nothing; only the remix window ends its own sign-in this
    // way.
    if (caller.label == k_remix && done) {
        app.shell.close(k_remix);
        show_main(app);
    }
    return Answer::ok();
}

Answer command_connect_lastfm(App& app, const Caller&, Arguments& args)
{
    std::string address = args.text("url");
    if (args.failed())
        return {};
    switch (check_lastfm_address(app.deployment, address)) {
    case LastfmAddress::Unparsable:
        return Answer::fail("Bad address");
    case LastfmAddress::Foreign:
        return Answer::fail("Not a Last.fm address");
    case LastfmAddress::Accepted:
        break;
    }
    // Unlike the remix window, an open one is replaced, since it was opened on an earlier
    // authorisation address and the new call brings its own.
    if (app.shell.has_window(k_lastfm))
        app.shell.close(k_lastfm);
    return Answer::from(app.shell.create_window(lastfm_window_spec(app, address)));
}

} // namespace vomlar

/*
 * Decides whether a page in a given window may call a command or hear the program's events, from
 * one table of capabilities. Both decisions walk that table and accept at the first entry that
 * qualifies and covers the window label and page address; with no such entry the answer is no. The
 * page counts either as a compiled-in page or as an HTTPS page whose host and port the entry
 * lists. Nothing is kept between calls, so each decision rests on the label and address passed in.
 */
#include "core/access_policy.h"

#include "core/app.h"
#include "core/url.h"

#include <algorithm>

namespace vomlar {

// The list is built afresh from the deployment on each call. A command missing from every entry
// here is refused by is_permitted, even if the command table has it.
std::vector<Capability> capabilities(const Deployment& d)
{
    return {
        { "launcher", { "main", "overlay" }, true, {},
            { "play", "exit_game", "games_open", "toggle_overlay", "game_rooms", "connect_remix", "connect_lastfm",
                "session", "set_session", "clear_session", "shared", "set_name", "set_lastfm", "pending_results",
                "settle_result", "get_settings", "set_display", "set_notifications", "set_language" },
            true },
        // Only the main window's page decides which desktop notifications to raise, so one change
        // seen by several launcher windows never raises two.
        { "desktop notifications", { "main" }, true, {}, { "notify" } },
        { "game pages", { "game-*" }, true, d.game_origins,
            { "report_score", "set_fullscreen", "set_room", "toggle_overlay", "set_remix" } },
        { "remix sign-in", { "remix" }, true, { d.authority("remix") }, { "set_remix" } },
    };
}

bool is_local_page(std::string_view page_url)
{
    auto url = parse_url(page_url);
    // An address with an explicit port is not the local page, even on localhost.
    return url && url->scheme == k_local_scheme && url->host == "localhost" && !url->port;
}

namespace {

bool label_matches(const std::string& pattern, std::string_view label)
{
    // "game-*" accepts "game-mars" but not "main"; a pattern without the star must equal the whole
    // label.
    if (!pattern.empty() && pattern.back() == '*') {
        std::string_view prefix(pattern.data(), pattern.size() - 1);
        return label.substr(0, prefix.size()) == prefix;
    }
    return label == pattern;
}

// host, or host:port unless the port is HTTPS's own.
std::string https_authority(const Url& url)
{
    // Leaves out 443 just as Deployment::authority does, so both sides of the comparison in covers
    // are spelled alike.
    if (url.port && *url.port != 443)
        return url.host + ":" + std::to_string(*url.port);
    return url.host;
}

// Whether the capability names the window and the page's origin.
bool covers(const Capability& capability, std::string_view label, std::string_view page_url)
{
    bool window_ok = std::any_of(capability.windows.begin(), capability.windows.end(),
        [&](const std::string& pattern) { return label_matches(pattern, label); });
    if (!window_ok)
        return false;
    // A local page is settled by the local flag alone and never compared with the remote hosts.
    if (is_local_page(page_url))
        return capability.local;
    auto url = parse_url(page_url);
    if (!url || url->scheme != "https")
        return false;
    std::string authority = https_authority(*url);
    return std::find(capability.remote_hosts.begin(), capability.remote_hosts.end(), authority)
        != capability.remote_hosts.end();
}

} // namespace

bool is_permitted(const Deployment& d, std::string_view command, std::string_view label, std::string_view page_url)
{
    for (const auto& capability : capabilities(d)) {
        if (std::find(capability.commands.begin(), capability.commands.end(), command) == capability.commands.end())
            continue;
        // A miss does not end the search: set_remix stands in two entries, for game windows and
        // for the remix window.
        if (covers(capability, label, page_url))
            return true;
    }
    return false;
}

bool may_hear_events(const Deployment& d, std::string_view label, std::string_view page_url)
{
    for (const auto& capability : capabilities(d)) {
        if (capability.shell_defaults && covers(capability, label, page_url))
            return true;
    }
    return false;
}

} // namespace vomlar

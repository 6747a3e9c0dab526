/*
 * Links a player's career to a Last.fm account and forwards what they listen to. "start" returns
 * the address where the player approves the link, and "finish" trades the resulting token for a
 * session key, which is stored sealed. "nowplaying" and "scrobble" open that key and send the
 * track on. A link is dropped on "unlink", when its key no longer opens, or when Last.fm rejects
 * the session; the caller is then told it is not linked.
 */
#include "crypto/sealed_text.h"
#include "routes/routes.h"
#include "upstream/http_fetch.h"
#include "upstream/lastfm_client.h"

#include <memory>

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

namespace {

constexpr size_t kLongestTrackField = 300;
// Goes into both sealing and unsealing, so changing it would cut off the links already stored.
const std::string kSealPurpose = "lastfm session key";

// The player's link with its session key opened; a key that no longer opens (the token
// secret changed) is a lost link.
std::optional<store::LastfmLink> open_link(Context& context, const std::string& career)
{
    auto link = context.store.lastfm_link(career);
    if (!link)
        return std::nullopt;
    auto key = crypto::unseal(context.settings.token_secret, kSealPurpose, link->session_key);
    if (!key) {
        context.store.drop_lastfm_link(career);
        return std::nullopt;
    }
    // From here the struct holds the plain key, unlike the stored one, so it must not be saved
    // back as it is.
    link->session_key = *key;
    return link;
}

bool is_lastfm_token(const std::string& token)
{
    // The empty token needs its own test, since the loop below would let it through.
    if (token.empty() || token.size() > 64)
        return false;
    for (char c : token)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Forwards a now-playing or scrobble call for the player's link; the answer says whether the link still holds.
json forward(Context& context, upstream::LastfmClient& client, const std::string& career, const std::string& method,
    std::map<std::string, std::string> params)
{
    auto link = open_link(context, career);
    if (!link)
        return { { "linked", false } };
    // params is this function's own copy, so the key does not reach the caller's map.
    params["sk"] = link->session_key;
    auto answer = client.call(method, std::move(params));
    if (!answer.reached)
        throw ApiError(502, "Last.fm cannot be reached right now.");
    // Checked ahead of the general error: otherwise a session Last.fm has ended would stay stored
    // and fail with a 502 on every call.
    if (answer.error == upstream::kLastfmInvalidSession) {
        context.store.drop_lastfm_link(career);
        return { { "linked", false } };
    }
    if (answer.error != 0)
        throw ApiError(502, "Last.fm refused the call: " + answer.message);
    return { { "linked", true } };
}

std::map<std::string, std::string> track_of(http::Call& call)
{
    auto artist = call.text("artist", kLongestTrackField);
    auto track = call.text("track", kLongestTrackField);
    if (artist.empty() || track.empty())
        throw ApiError(400, "Say the artist and the track.");
    std::map<std::string, std::string> params { { "artist", artist }, { "track", track } };
    // An empty album is left out, just as a missing one is.
    if (auto album = call.optional_text("album", kLongestTrackField); album && !album->empty())
        params["album"] = *album;
    return params;
}

} // namespace

void add_lastfm(http::Router& router, Context& context)
{
    // Both handlers hold a share of the client, which keeps it alive after this function returns.
    // The context is captured by reference and must outlive the router's handlers.
    auto client = std::make_shared<upstream::LastfmClient>(context.settings.lastfm_api_url,
        context.settings.lastfm_api_key, context.settings.lastfm_secret, context.settings.upstream_timeout_seconds);

    router.get("/lastfm", http::Auth::Required, [&context, client](http::Call& call) -> json {
        // Reading the status can drop a link whose key no longer opens. Last.fm is not asked, so a
        // session ended there still shows as linked until a track is forwarded.
        auto link = open_link(context, call.player().career);
        return { { "configured", client->configured() }, { "linked", link.has_value() },
            { "user", link ? link->user : std::string() } };
    });

    router.post("/lastfm", http::Auth::Required, [&context, client](http::Call& call) -> json {
        const auto& career = call.player().career;
        auto action = call.text("action", 20);
        // Handled before the setup checks, so a player can unlink even when Last.fm is not
        // configured.
        if (action == "unlink") {
            context.store.drop_lastfm_link(career);
            return { { "linked", false } };
        }
        // Input is checked before anything else, so a bad call is a 400 whatever the setup.
        std::map<std::string, std::string> track;
        std::string token;
        if (action == "finish") {
            token = call.text("token", 64);
            if (!is_lastfm_token(token))
                throw ApiError(400, "That is not a Last.fm token.");
        } else if (action == "nowplaying" || action == "scrobble") {
            track = track_of(call);
            if (action == "scrobble") {
                // Last.fm takes listens from the last two weeks and not from the future.
                auto now_s = now_ms() / 1000;
                // With now at 1,800,000,000 the range runs from 1,798,790,400 to 1,800,000,300.
                // The extra 300 seconds leave room for a player's clock that runs a little ahead.
                auto timestamp = call.number(
                    "timestamp", static_cast<double>(now_s - 14 * 24 * 3600), static_cast<double>(now_s + 300));
                if (timestamp <= 0)
                    throw ApiError(400, "Field timestamp is missing.");
                // The cast drops any fraction and makes to_string print a plain whole number; a
                // double would come out with six decimals.
                track["timestamp"] = std::to_string(static_cast<std::int64_t>(timestamp));
            }
        } else if (action != "start") {
            throw ApiError(400, "Unknown action.");
        }
        // With no Last.fm account on this server nothing can be forwarded: the page is told the
        // player is not linked, so it stops sending, as it does when a link is gone.
        if (!client->configured() && (action == "nowplaying" || action == "scrobble"))
            return { { "linked", false } };
        if (!client->configured())
            throw ApiError(503, "Last.fm is not set up on this server.");
        if (action == "start") {
            std::string url = context.settings.lastfm_auth_url + "?api_key=" + upstream::url_encode(client->api_key());
            // The return address is added only when the site's own address is configured.
            if (!context.settings.site.empty())
                url += "&cb=" + upstream::url_encode(context.settings.site + "/lastfm");
            return { { "url", url } };
        }
        if (action == "finish") {
            auto answer = client->call("auth.getSession", { { "token", token } });
            if (!answer.reached)
                throw ApiError(502, "Last.fm cannot be reached right now.");
            const auto& session = answer.body["session"];
            if (answer.error != 0 || !session.is_object() || !session["key"].is_string()
                || !session["name"].is_string())
                throw ApiError(400, "Last.fm did not accept that.");
            // Sealed with the same secret and purpose that open_link uses. The account name stays
            // readable, as GET /lastfm shows it.
            store::LastfmLink link { session["name"].get<std::string>(),
                crypto::seal(context.settings.token_secret, kSealPurpose, session["key"].get<std::string>()) };
            context.store.save_lastfm_link(career, link, now_ms());
            return { { "linked", true }, { "user", link.user } };
        }
        // Only "nowplaying" and "scrobble" get this far; the other actions have returned or
        // thrown.
        return forward(context, *client, career, action == "scrobble" ? "track.scrobble" : "track.updateNowPlaying",
            std::move(track));
    });
}

} // namespace vomlar::routes

#pragma once
// The service's settings: defaults, then the config file, then environment, then flags.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vomlar {

struct Settings {
    std::string host = "127.0.0.1";
    int port = 8787;
    std::string data_dir;
    std::string database; // empty: SQLite file in the data folder
    // PostgreSQL: where each instance LISTENs for the hints of every instance's writes, on a
    // connection of its own. Empty: `database`. Behind a transaction pooler this must reach the
    // server directly (or through session pooling): a LISTEN does not survive the pooler
    // handing the server connection to another client.
    std::string listen_database;
    std::string web_root; // empty: no /app
    std::vector<std::string> allowed_origins;
    std::string site; // the maker site; Last.fm sends players back to its "/lastfm"
    std::string token_secret;

    std::string lastfm_api_key;
    std::string lastfm_secret;
    std::string lastfm_api_url = "https://ws.audioscrobbler.com/2.0/";
    std::string lastfm_auth_url = "https://www.last.fm/api/auth/";

    std::vector<std::string> operator_sources;
    nlohmann::json chains = nlohmann::json::array();
    std::string props_source; // {owner} is replaced by the wallet address
    std::vector<std::string> social_sources;
    std::map<std::string, std::string> name_resolvers; // kind -> address with {address}
    int cache_seconds = 180;
    int upstream_timeout_seconds = 5;

    int handoff_ttl_seconds = 300;
    // The public address of the wallet page; sign-in messages name it and its host. Empty: this
    // service's own /wallet on its listen address.
    std::string signin_uri;
    int presence_ttl_seconds = 90;
    int token_hours = 12;
    int longest_beat_gap_seconds = 150;

    // Behind a reverse proxy every request comes from the proxy; with this set, the client's
    // address is the last entry the proxy appended to X-Forwarded-For.
    bool behind_proxy = false;
    double rate_per_address = 50; // requests per second; 0 turns the limit off
    double rate_per_token = 20;
    int max_body_bytes = 16 * 1024;
    // Deadlines that keep a socket from being held open for nothing: a keep-alive connection
    // with no new request, a request header and a request body that arrive too slowly.
    int idle_seconds = 30;
    int header_seconds = 10;
    int body_seconds = 10;
    int max_connections = 20000;
    // Open GET /api/events streams: per player on one instance (a fifth closes the oldest), per
    // client address (more are refused: a household or a LAN party stays far below), and in all,
    // so that ordinary requests always keep their share of `max_connections`. 0: half of it.
    int streams_per_player = 4;
    int streams_per_address = 200;
    int max_event_streams = 0;
    int threads = 0; // threads that run route work (database calls); 0: chosen from the pool size
    int pool_size = 0; // 0: chosen by the database engine
    // Database connections idle this long are closed, so quiet instances give their server
    // connections (or a pooler's) back; 0 keeps them.
    int pool_idle_seconds = 60;
    // PostgreSQL statements prepared under a name per connection: planned once instead of on
    // every call, but wrong through a transaction pooler. Only for direct connections and
    // session pooling.
    bool prepared_statements = false;
    // Rate limits counted in the database, so they hold for the whole deployment however many
    // instances share it; off: each instance counts alone.
    bool shared_rate_limits = true;
    // A second address for /metrics and /readyz, kept off the public one; empty: both on `listen`.
    std::string metrics_host;
    int metrics_port = -1;
    bool log_requests = true;
};

// Reads the command line (and the config file and environment it points to).
// Throws std::invalid_argument with a message for the user on bad input.
Settings load_settings(int argc, char** argv);

// Creates the data folder and, when no secret is set, the token secret file (mode 0600).
void prepare_data_dir(Settings& settings);

} // namespace vomlar

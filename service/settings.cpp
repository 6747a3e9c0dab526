/*
 * Builds the service's settings, then readies the data folder they name. load_settings fills one
 * Settings object in layers, each writing over the one before, and picks a default folder last,
 * only where none was given. prepare_data_dir must run after it, since it needs `data_dir` filled;
 * it turns an empty `database` into a SQLite path and an empty `token_secret` into a stored one.
 */
#include "settings.h"

#include "crypto/hashes.h"
#include "store/private_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace vomlar {
namespace fs = std::filesystem;
namespace {

// Splits at the last colon, so a host may hold colons itself: "[::1]:8787" gives host "[::1]",
// brackets kept, and port 8787. Text with no colon, or with nothing before it, is refused.
void parse_address(const std::string& value, const char* what, std::string& host, int& port)
{
    const std::string usage = std::string(what) + " takes HOST:PORT, for example 127.0.0.1:8787";
    auto colon = value.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument(usage);
    host = value.substr(0, colon);
    try {
        port = std::stoi(value.substr(colon + 1));
    } catch (...) {
        throw std::invalid_argument(usage);
    }
    if (port < 0 || port > 65535)
        throw std::invalid_argument("The port must be between 0 and 65535");
}

void parse_listen(Settings& s, const std::string& value) { parse_address(value, "--listen", s.host, s.port); }

void parse_metrics_listen(Settings& s, const std::string& value)
{
    parse_address(value, "--metrics-listen", s.metrics_host, s.metrics_port);
}

// A lone text counts as a list of one: "a" and ["a"] give the same result. One item of another
// kind refuses the whole list; an empty array gives an empty list.
std::vector<std::string> strings(const nlohmann::json& value, const char* key)
{
    if (value.is_string())
        return { value.get<std::string>() };
    if (!value.is_array())
        throw std::invalid_argument(std::string("Config: ") + key + " must be a list of texts");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string())
            throw std::invalid_argument(std::string("Config: ") + key + " must be a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Writes only the keys the file holds, so an absent one keeps its default or the value from an
// earlier file.
void apply_config_file(Settings& s, const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::invalid_argument("Cannot read config file " + path);
    // With exceptions off, a syntax error gives a discarded value, which is not an object either,
    // so the next test catches broken JSON and a top-level list alike.
    auto config = nlohmann::json::parse(in, nullptr, false);
    if (!config.is_object())
        throw std::invalid_argument("Config file " + path + " is not a JSON object");
    try {
        auto text = [&](const char* key, std::string& out) {
            if (config.contains(key))
                out = config[key].get<std::string>();
        };
        // The field's own type picks the conversion, so one lambda serves int and double fields.
        auto number = [&](const char* key, auto& out) {
            if (config.contains(key))
                out = config[key].get<std::remove_reference_t<decltype(out)>>();
        };
        if (config.contains("listen"))
            parse_listen(s, config["listen"].get<std::string>());
        text("data_dir", s.data_dir);
        text("database", s.database);
        text("listen_database", s.listen_database);
        text("web_root", s.web_root);
        text("site", s.site);
        text("token_secret", s.token_secret);
        if (config.contains("allowed_origins"))
            s.allowed_origins = strings(config["allowed_origins"], "allowed_origins");
        if (config.contains("lastfm")) {
            const auto& l = config["lastfm"];
            if (l.contains("api_key"))
                s.lastfm_api_key = l["api_key"].get<std::string>();
            if (l.contains("secret"))
                s.lastfm_secret = l["secret"].get<std::string>();
            if (l.contains("api_url"))
                s.lastfm_api_url = l["api_url"].get<std::string>();
            if (l.contains("auth_url"))
                s.lastfm_auth_url = l["auth_url"].get<std::string>();
        }
        if (config.contains("upstreams")) {
            const auto& u = config["upstreams"];
            if (u.contains("operators"))
                s.operator_sources = strings(u["operators"], "upstreams.operators");
            if (u.contains("chains"))
                s.chains = u["chains"];
            if (u.contains("props"))
                s.props_source = u["props"].get<std::string>();
            if (u.contains("social"))
                s.social_sources = strings(u["social"], "upstreams.social");
            // Merges by kind rather than replacing the map: a second config file that names one
            // kind leaves the others from the first.
            if (u.contains("names"))
                for (auto& [kind, url] : u["names"].items())
                    s.name_resolvers[kind] = url.get<std::string>();
        }
        number("cache_seconds", s.cache_seconds);
        number("upstream_timeout_seconds", s.upstream_timeout_seconds);
        number("handoff_ttl_seconds", s.handoff_ttl_seconds);
        text("signin_uri", s.signin_uri);
        number("presence_ttl_seconds", s.presence_ttl_seconds);
        number("token_hours", s.token_hours);
        number("longest_beat_gap_seconds", s.longest_beat_gap_seconds);
        number("rate_per_address", s.rate_per_address);
        number("rate_per_token", s.rate_per_token);
        number("max_body_bytes", s.max_body_bytes);
        number("idle_seconds", s.idle_seconds);
        number("header_seconds", s.header_seconds);
        number("body_seconds", s.body_seconds);
        number("max_connections", s.max_connections);
        number("streams_per_player", s.streams_per_player);
        number("streams_per_address", s.streams_per_address);
        number("max_event_streams", s.max_event_streams);
        number("threads", s.threads);
        number("pool_size", s.pool_size);
        number("pool_idle_seconds", s.pool_idle_seconds);
        if (config.contains("prepared_statements"))
            s.prepared_statements = config["prepared_statements"].get<bool>();
        if (config.contains("shared_rate_limits"))
            s.shared_rate_limits = config["shared_rate_limits"].get<bool>();
        if (config.contains("metrics_listen"))
            parse_metrics_listen(s, config["metrics_listen"].get<std::string>());
        if (config.contains("behind_proxy"))
            s.behind_proxy = config["behind_proxy"].get<bool>();
        if (config.contains("log_requests"))
            s.log_requests = config["log_requests"].get<bool>();
    } catch (const nlohmann::json::exception& e) {
        // A value of the wrong type, such as "threads": "4", ends here and gets the file's name.
        // The std::invalid_argument from parse_address and strings is no json exception and passes
        // through unchanged.
        throw std::invalid_argument("Config file " + path + ": " + e.what());
    }
}

void apply_environment(Settings& s)
{
    auto env = [](const char* name, std::string& out) {
        // An empty variable counts as unset, so it can't blank a value from the config file.
        if (const char* v = std::getenv(name); v && *v)
            out = v;
    };
    env("VOMLAR_DATABASE", s.database);
    env("VOMLAR_LISTEN_DATABASE", s.listen_database);
    env("VOMLAR_TOKEN_SECRET", s.token_secret);
    env("LASTFM_API_KEY", s.lastfm_api_key);
    env("LASTFM_SECRET", s.lastfm_secret);
}

// With only HOME=/home/u set, this gives /home/u/.local/share/vomlar-service. The folder is just
// named here; prepare_data_dir creates it.
std::string default_data_dir()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return (fs::path(xdg) / "vomlar-service").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (fs::path(home) / ".local/share/vomlar-service").string();
    throw std::invalid_argument("No data folder: set --data-dir, XDG_DATA_HOME or HOME");
}

} // namespace

// Goes over the arguments twice, first for config files alone. Several --config files apply from
// left to right, so the last wins. The first pass stops one short of the end; a trailing --config
// without a value is refused by the second.
Settings load_settings(int argc, char** argv)
{
    Settings s;
    std::vector<std::string> args(argv + 1, argv + argc);
    // The config file comes first so that flags can override it wherever they appear.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--config")
            apply_config_file(s, args[i + 1]);
    apply_environment(s);
    std::vector<std::string> origins;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Steps `i` onto the value, so the loop's own increment then passes it and it isn't read
        // as an option. Call it once, and only for an option that takes a value.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--config")
            value();
        else if (a == "--listen")
            parse_listen(s, value());
        else if (a == "--metrics-listen")
            parse_metrics_listen(s, value());
        else if (a == "--data-dir")
            s.data_dir = value();
        else if (a == "--database")
            s.database = value();
        else if (a == "--web-root")
            s.web_root = value();
        else if (a == "--allowed-origin")
            origins.push_back(value());
        else if (a == "--site")
            s.site = value();
        else if (a == "--quiet")
            s.log_requests = false;
        else if (a == "--help" || a == "-h")
            throw std::invalid_argument(
                "usage: vomlar-service [--config FILE] [--listen HOST:PORT] [--metrics-listen HOST:PORT] "
                "[--data-dir DIR] "
                "[--database sqlite|FILE|postgres://…] [--web-root DIR] "
                "[--allowed-origin ORIGIN …] [--site URL] [--quiet]");
        else
            throw std::invalid_argument("Unknown option " + a + " (try --help)");
    }
    // Unlike the other flags, these add to the config file's list instead of replacing it.
    if (!origins.empty())
        s.allowed_origins.insert(s.allowed_origins.end(), origins.begin(), origins.end());
    if (s.data_dir.empty())
        s.data_dir = default_data_dir();
    // Gives --database a way back to the built-in file when the config file or environment names
    // another database.
    if (s.database == "sqlite")
        s.database.clear();
    return s;
}

void prepare_data_dir(Settings& s)
{
    // Before anything is created: the folder 0700, the database and its side files 0600.
    umask(077);
    fs::create_directories(s.data_dir);
    if (s.database.empty())
        s.database = "sqlite:" + (fs::path(s.data_dir) / "vomlar.db").string();
    const bool postgres = s.database.rfind("postgres://", 0) == 0 || s.database.rfind("postgresql://", 0) == 0;
    // Only SQLite has a local file to name: "sqlite:/d/vomlar.db" loses its 7-character prefix and
    // gives "/d/vomlar.db".
    store::keep_files_private(s.data_dir,
        postgres                                  ? std::string()
            : s.database.rfind("sqlite:", 0) == 0 ? s.database.substr(7)
                                                  : s.database);
    // A secret from the config file or environment wins: the secret file is then neither read nor
    // written.
    if (!s.token_secret.empty())
        return;
    auto path = fs::path(s.data_dir) / "token-secret";
    if (fs::exists(path)) {
        std::ifstream in(path);
        std::getline(in, s.token_secret);
        // A shorter secret is replaced below. One written here has 64 characters, two hex digits
        // for each of 32 bytes.
        if (s.token_secret.size() >= 32)
            return;
    }
    s.token_secret = crypto::to_hex(crypto::random_bytes(32));
    // Written to a temporary name with owner-only rights, then renamed into place.
    auto temporary = path;
    temporary += ".tmp";
    mode_t old_mask = umask(077);
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << s.token_secret << "\n";
        if (!out)
            throw std::runtime_error("Cannot write " + temporary.string());
    }
    umask(old_mask);
    // umask only shapes files being created; a temporary file left by an interrupted run keeps its
    // old rights until this sets them.
    chmod(temporary.c_str(), 0600);
    fs::rename(temporary, path);
}

} // namespace vomlar

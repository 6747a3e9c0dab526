/*
 * Reads the build's JSON configuration into a Deployment and derives addresses, host lists and the
 * page's security policy from it. Sites are named by role, and the role is turned into a host, an
 * authority or a full HTTPS address on request. Origins for games and chain endpoints are worked
 * out once during parsing, in the same form that later comparisons and the policy text use.
 */
#include "core/deployment.h"

#include "core/assets.h"
#include "core/url.h"

#include <algorithm>

namespace vomlar {

std::string Deployment::host(const std::string& role) const
{
    auto it = hosts.find(role);
    // An unknown role is not an error but an empty string, which callers such as is_maker_host
    // test for.
    return it == hosts.end() ? std::string {} : it->second;
}

std::string Deployment::authority(const std::string& role) const
{
    std::string h = host(role);
    // With port 443 the result is the bare host; with 8443 it is the host followed by ":8443".
    return https_port == 443 ? h : h + ":" + std::to_string(https_port);
}

std::string Deployment::https_address(const std::string& role, const std::string& path) const
{
    return "https://" + authority(role) + path;
}

namespace {

// Keeps the scheme and authority and drops path and query; an address that does not parse gives an
// empty string.
std::string origin_of(const std::string& address)
{
    auto url = parse_url(address);
    return url ? url->scheme + "://" + url->authority() : std::string {};
}

} // namespace

// Fields read with at() are required and throw when missing; those read with value() fall back to
// the default given.
Deployment parse_deployment(const nlohmann::json& config)
{
    Deployment d;
    const auto& identity = config.at("identity");
    d.product = identity.at("product").get<std::string>();
    d.version = identity.at("version").get<std::string>();
    d.identifier = identity.at("identifier").get<std::string>();
    d.api = config.at("api").get<std::string>();
    d.site = config.at("site").get<std::string>();
    d.https_port = config.value("https_port", 443);
    d.test_hooks = config.value("test_hooks", false);
    d.test_certificate = config.value("test_certificate", std::string {});
    // The single endpoint, if set, goes ahead of the listed ones, and so is asked first. Without
    // an update object both the list and the key stay empty.
    if (auto update = config.find("update"); update != config.end() && update->is_object()) {
        if (auto endpoint = update->value("endpoint", std::string {}); !endpoint.empty())
            d.update_endpoints.push_back(endpoint);
        for (auto& endpoint : update->value("endpoints", nlohmann::json::array()))
            d.update_endpoints.push_back(endpoint.get<std::string>());
        d.update_public_key = update->value("public_key", std::string {});
    }
    for (auto& [role, host] : config.at("hosts").items())
        d.hosts[role] = host.get<std::string>();
    // The entries are role names, resolved through authority(), so hosts and https_port must be
    // filled before this loop; run earlier, it would find no hosts.
    for (auto& role : config.at("game_origins"))
        d.game_origins.push_back(d.authority(role.get<std::string>()));
    for (auto& [name, address] : config.at("rpc").items())
        d.rpc_origins.push_back(origin_of(address.get<std::string>()));
    return d;
}

std::vector<std::string> deployment_hosts(const Deployment& d)
{
    // Keeps the order of first appearance: the sites in role order, then chain hosts not already
    // seen.
    std::vector<std::string> hosts;
    auto add = [&](const std::string& host) {
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            hosts.push_back(host);
    };
    for (const auto& [role, host] : d.hosts)
        add(host);
    for (const auto& origin : d.rpc_origins) {
        if (auto url = parse_url(origin))
            add(url->host);
    }
    return hosts;
}

// Parsing throws if the asset is missing, because empty text is not valid JSON.
Deployment compiled_deployment() { return parse_deployment(nlohmann::json::parse(asset_text("config.json"))); }

std::string content_security_policy(const Deployment& d)
{
    std::string connect = "ipc: http://ipc.localhost";
    std::string api = origin_of(d.api);
    if (!api.empty())
        connect += " " + api;
    // Chain endpoints that did not parse were stored as empty strings and are skipped here.
    for (auto& origin : d.rpc_origins) {
        if (!origin.empty())
            connect += " " + origin;
    }
    // connect-src comes last so that the list built above completes it. A service the page calls
    // must be among the configured addresses or the webview blocks the request. Inline styles are
    // allowed, inline scripts are not.
    return "default-src 'self'; "
           "script-src 'self'; "
           "style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: https:; "
           "media-src https:; "
           "font-src 'self'; "
           "connect-src "
        + connect;
}

} // namespace vomlar

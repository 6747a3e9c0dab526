#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vomlar {

// The build-time configuration compiled into the launcher (config/<deployment>.json).
struct Deployment {
    std::string product; // also the main window's title
    std::string version;
    std::string identifier; // names the data folder
    std::string api; // service API base address
    std::string site; // the maker site, home of the wallet hand-off page
    int https_port = 443;
    std::map<std::string, std::string> hosts; // by role: "sandbox", "remix", "lastfm", …
    std::vector<std::string> game_origins; // the nine game sites, as host[:port]
    std::vector<std::string> rpc_origins; // chain endpoints the page may call
    // The self-updater's manifest addresses, asked in turn, and its minisign public key (the
    // Base64 encoding of the two-line key text). No endpoint: no self-update.
    std::vector<std::string> update_endpoints;
    std::string update_public_key;
    // Only the test deployment: the end-to-end harness may run scripts in windows over D-Bus.
    bool test_hooks = false;
    // Only the test deployment: the fixture sites' certificate (PEM), trusted for its hosts.
    std::string test_certificate;

    // host, with ":port" when the deployment serves HTTPS on another port than 443
    std::string authority(const std::string& role) const;
    // "https://" + authority(role) + path
    std::string https_address(const std::string& role, const std::string& path) const;
    std::string host(const std::string& role) const;
};

Deployment parse_deployment(const nlohmann::json& config);

// Every host the deployment names (sites and chain endpoints), each once.
std::vector<std::string> deployment_hosts(const Deployment&);

// The deployment compiled into this binary.
Deployment compiled_deployment();

// The launcher page's content security policy.
std::string content_security_policy(const Deployment&);

} // namespace vomlar

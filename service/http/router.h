#pragma once
// Registers API routes on the HTTP server: checks the session, the per-player rate,
// and turns every failure into a status with {"error": …}.

#include "http/call.h"
#include "http/rate_limiter.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace vomlar::http {

enum class Auth {
    None, // the Authorization header is ignored
    Optional, // a session is used when sent; a bad one is refused
    Required,
};

using Handler = std::function<nlohmann::json(Call&)>;

class Router {
public:
    Router(httplib::Server& server, const std::string& token_secret, double rate_per_token);
    void get(const std::string& path, Auth auth, Handler handler);
    void post(const std::string& path, Auth auth, Handler handler);

private:
    httplib::Server::Handler wrap(Auth auth, Handler handler);

    httplib::Server& m_server;
    const std::string& m_secret;
    RateLimiter m_per_token;
};

void send_json(httplib::Response& response, int status, const nlohmann::json& body);
void send_error(httplib::Response& response, int status, const std::string& message);

} // namespace vomlar::http

#pragma once
// The service's route table: API routes check the session and the per-player rate and turn
// every failure into a status with {"error": …}; plain routes serve pages and files.

#include "http/call.h"
#include "http/message.h"
#include "http/rate_limiter.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vomlar::http {

enum class Auth {
    None, // the Authorization header is ignored
    Optional, // a session is used when sent; a bad one is refused
    Required,
};

using Handler = std::function<nlohmann::json(Call&)>;
using PlainHandler = std::function<void(const Request&, Response&)>;

class Router {
public:
    Router(const std::string& token_secret, double rate_per_token);

    // API routes, under /api.
    void get(const std::string& path, Auth auth, Handler handler);
    void post(const std::string& path, Auth auth, Handler handler);
    // Any GET path, exactly or everything below a prefix ending in "/".
    void plain_get(const std::string& path, PlainHandler handler);
    void plain_get_below(const std::string& prefix, PlainHandler handler);

    // Answers the request; unknown paths get 404. Blocking: route work runs database calls.
    void handle(const Request& request, Response& response) const;

private:
    PlainHandler wrap(Auth auth, Handler handler);

    std::map<std::pair<std::string, std::string>, PlainHandler> m_exact;
    std::vector<std::pair<std::string, PlainHandler>> m_below;
    const std::string& m_secret;
    mutable RateLimiter m_per_token;
};

void send_json(Response& response, int status, const nlohmann::json& body);
void send_error(Response& response, int status, const std::string& message);

} // namespace vomlar::http

#pragma once
// The service's route table: API routes check the session and the per-player rate and turn
// every failure into a status with {"error": …}; plain routes serve pages and files.

#include "http/call.h"
#include "http/message.h"
#include "http/request_limits.h"
#include "store/session_ends.h"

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
    // `ends` (may be null) holds the sessions ended by sign-out.
    Router(const std::string& token_secret, RequestLimits& limits, store::SessionEnds* ends);

    // API routes, under /api.
    void get(const std::string& path, Auth auth, Handler handler);
    void post(const std::string& path, Auth auth, Handler handler);
    // Any GET path, exactly or everything below a prefix ending in "/".
    void plain_get(const std::string& path, PlainHandler handler);
    void plain_get_below(const std::string& prefix, PlainHandler handler);

    // Answers the request; unknown paths get 404. Blocking: route work runs database calls.
    void handle(const Request& request, Response& response) const;
    // For an answer reused without running its route: 429 (true) when the client or the
    // signed-in player is over its rate, 401 when the session was signed out. Blocking: the
    // count may be a database call.
    bool refuse_over_limit(const Request& request, Response& response) const;
    // The session of a request that must have one: true with `session` set, or false with the
    // 401 answer in `response`, worded as for every session route. Does not count the rates.
    bool signed_in(const Request& request, Response& response, crypto::Session& session) const;
    // The route's own path for API routes, else a fixed name: a label that cannot grow without end.
    std::string route_label(const Request& request) const;

private:
    PlainHandler wrap(Auth auth, Handler handler);

    std::map<std::pair<std::string, std::string>, PlainHandler> m_exact;
    std::vector<std::pair<std::string, PlainHandler>> m_below;
    void check_limits(const Request& request, const std::optional<crypto::Session>& session) const;

    // The session a request's Authorization header carries; 401 when it is not a valid one.
    // On the event loops (Wait::Never) a sign-out is looked up in memory only.
    enum class Wait { Allowed, Never };
    crypto::Session session_of(const Request& request, Wait wait) const;
    bool signed_out(const crypto::Session& session, Wait wait) const;

    const std::string& m_secret;
    RequestLimits& m_limits;
    store::SessionEnds* m_ends;
};

void send_json(Response& response, int status, const nlohmann::json& body);
void send_error(Response& response, int status, const std::string& message);

} // namespace vomlar::http

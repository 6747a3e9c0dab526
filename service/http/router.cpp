/*
 * Finds the handler for a request, runs it and turns failures into JSON errors. API handlers are
 * stored already wrapped: the wrapper checks the session, then the rates, then runs the route.
 * Plain handlers are stored bare, with only the catch in handle around them. The tables have no
 * lock, so routes must be added before requests are handled on other threads, and the router must
 * not move, since wrapped handlers hold its address.
 */
#include "http/router.h"

#include "context.h"
#include "log.h"
#include "store/database.h"

namespace vomlar::http {

void send_json(Response& response, int status, const nlohmann::json& body)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    // With replace, bytes that are not valid UTF-8 become U+FFFD. The default would throw, and
    // send_json also runs inside catch blocks, where a second exception would escape.
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void send_error(Response& response, int status, const std::string& message)
{
    send_json(response, status, { { "error", message } });
}

bool Router::signed_out(const crypto::Session& session, Wait wait) const
{
    if (!m_ends)
        return false;
    // Callers on an event loop must pass Wait::Never, as a lookup that waits would stall the
    // loop's other connections.
    return wait == Wait::Allowed ? m_ends->ended_now(session.address, session.id, session.issued_at)
                                 : m_ends->ended(session.address, session.id, session.issued_at);
}

crypto::Session Router::session_of(const Request& request, Wait wait) const
{
    const auto header = request.get_header_value("Authorization");
    // The match is at position 0 and minds case; 7 below is the length of "Bearer ".
    if (header.rfind("Bearer ", 0) != 0)
        throw ApiError(401, "Send the session as a Bearer token.");
    auto checked = crypto::check_token(header.substr(7), m_secret, now_ms());
    switch (checked.check) {
    case crypto::TokenCheck::Valid:
        if (signed_out(checked.session, wait))
            throw ApiError(401, "You signed out of this session. Connect your wallet again.");
        return checked.session;
    case crypto::TokenCheck::Expired:
        throw ApiError(401, "Your session has expired. Connect your wallet again.");
    default:
        throw ApiError(401, "Your session is not valid. Connect your wallet again.");
    }
}

bool Router::signed_in(const Request& request, Response& response, crypto::Session& session) const
{
    try {
        // Without this check a missing header would get session_of's message about the Bearer
        // token instead. On false, session is left unchanged.
        if (!request.has_header("Authorization"))
            throw ApiError(401, "Sign in first.");
        session = session_of(request, Wait::Never);
        return true;
    } catch (const ApiError& e) {
        send_error(response, e.status(), e.what());
        return false;
    }
}

// The secret and the limits are kept by reference, so both must outlive the router.
Router::Router(const std::string& token_secret, RequestLimits& limits, store::SessionEnds* ends)
    : m_secret(token_secret)
    , m_limits(limits)
    , m_ends(ends)
{
}

void Router::check_limits(const Request& request, const std::optional<crypto::Session>& session) const
{
    // The address is asked first, so a request refused for its address takes nothing from the
    // player's allowance.
    if (!m_limits.allow_address(request.client) || (session && !m_limits.allow_player(session->address)))
        throw ApiError(429, "Too many requests. Slow down and try again in a moment.");
}

// When it returns false the response is untouched. The worker code relies on this: it presets
// status 0 and reads a 0 afterwards as within the limits.
bool Router::refuse_over_limit(const Request& request, Response& response) const
{
    std::optional<crypto::Session> session;
    const auto header = request.get_header_value("Authorization");
    if (header.rfind("Bearer ", 0) == 0) {
        auto checked = crypto::check_token(header.substr(7), m_secret, now_ms());
        // A token that is not valid is no error here, unlike in session_of; the request then
        // counts by address only.
        if (checked.check == crypto::TokenCheck::Valid)
            session = checked.session;
    }
    try {
        if (session && signed_out(*session, Wait::Allowed))
            throw ApiError(401, "You signed out of this session. Connect your wallet again.");
        check_limits(request, session);
        return false;
    } catch (const ApiError& e) {
        if (e.status() == 429)
            response.set_header("Retry-After", "1");
        send_error(response, e.status(), e.what());
    } catch (const store::DatabaseError& e) {
        log_event("error", "database failure", { { "path", request.path }, { "detail", e.what() } });
        // Also while a failover moves the primary: clients come back a moment later.
        response.set_header("Retry-After", "1");
        send_error(response, 503, "The service is busy right now. Try again in a moment.");
    }
    return true;
}

std::string Router::route_label(const Request& request) const
{
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    // A path known for GET or POST keeps its label under other methods too, even where handle
    // answers 404.
    if (m_exact.count({ method, request.path }) || m_exact.count({ "GET", request.path })
        || m_exact.count({ "POST", request.path }))
        return request.path;
    for (const auto& [prefix, handler] : m_below)
        if (request.path.rfind(prefix, 0) == 0)
            return prefix;
    return "other";
}

void Router::get(const std::string& path, Auth auth, Handler handler)
{
    // Adding the same method and path again replaces the earlier handler.
    m_exact[{ "GET", "/api" + path }] = wrap(auth, std::move(handler));
}

void Router::post(const std::string& path, Auth auth, Handler handler)
{
    m_exact[{ "POST", "/api" + path }] = wrap(auth, std::move(handler));
}

void Router::plain_get(const std::string& path, PlainHandler handler) { m_exact[{ "GET", path }] = std::move(handler); }

void Router::plain_get_below(const std::string& prefix, PlainHandler handler)
{
    // Prefixes are tried in the order added and the first match wins, so a longer one must be
    // added before a shorter one that covers it.
    m_below.emplace_back(prefix, std::move(handler));
}

void Router::handle(const Request& request, Response& response) const
{
    // HEAD is answered as GET; the socket layer leaves the body out.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    try {
        auto found = m_exact.find({ method, request.path });
        if (found != m_exact.end()) {
            found->second(request, response);
            return;
        }
        if (method == "GET") {
            for (const auto& [prefix, handler] : m_below) {
                if (request.path.rfind(prefix, 0) == 0) {
                    handler(request, response);
                    return;
                }
            }
        }
        send_error(response, 404, "Not found.");
    } catch (const std::exception& e) {
        log_event("error", "unhandled exception", { { "path", request.path }, { "detail", e.what() } });
        // A plain handler may have set headers or a body before it threw; a fresh Response keeps
        // them out of the 500.
        response = Response {};
        send_error(response, 500, "Something went wrong on the server.");
    }
}

PlainHandler Router::wrap(Auth auth, Handler handler)
{
    return [this, auth, handler](const Request& request, Response& response) {
        try {
            std::optional<crypto::Session> session;
            if (auth != Auth::None && request.has_header("Authorization"))
                session = session_of(request, Wait::Allowed);
            if (auth == Auth::Required && !session)
                throw ApiError(401, "Sign in first.");
            // The rates follow the session check because the player's count needs the address from
            // a checked token. A request refused with 401 therefore takes nothing from these
            // counts.
            if (request.counted)
                check_limits(request, session);
            Call call(request, std::move(session));
            // The handler finishes before send_json touches the response, so when it throws, the
            // catches below have nothing to clear.
            send_json(response, 200, handler(call));
        } catch (const ApiError& e) {
            if (e.status() == 429)
                response.set_header("Retry-After", "1");
            send_error(response, e.status(), e.what());
        } catch (const store::DatabaseError& e) {
            log_event("error", "database failure", { { "path", request.path }, { "detail", e.what() } });
            response.set_header("Retry-After", "1");
            send_error(response, 503, "The service is busy right now. Try again in a moment.");
        } catch (const std::exception& e) {
            // Only an ApiError's own text reaches the client; here, as for database failures, the
            // detail goes to the log and the answer has fixed words.
            log_event("error", "request failed", { { "path", request.path }, { "detail", e.what() } });
            send_error(response, 500, "Something went wrong on the server.");
        }
    };
}

} // namespace vomlar::http

#include "http/router.h"

#include "context.h"
#include "log.h"
#include "store/database.h"

namespace vomlar::http {

void send_json(httplib::Response& response, int status, const nlohmann::json& body)
{
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& response, int status, const std::string& message)
{
    send_json(response, status, { { "error", message } });
}

Router::Router(httplib::Server& server, const std::string& token_secret, double rate_per_token)
    : m_server(server)
    , m_secret(token_secret)
    , m_per_token(rate_per_token, std::max(1.0, rate_per_token * 3))
{
}

void Router::get(const std::string& path, Auth auth, Handler handler)
{
    m_server.Get("/api" + path, wrap(auth, std::move(handler)));
}

void Router::post(const std::string& path, Auth auth, Handler handler)
{
    m_server.Post("/api" + path, wrap(auth, std::move(handler)));
}

httplib::Server::Handler Router::wrap(Auth auth, Handler handler)
{
    return [this, auth, handler](const httplib::Request& request, httplib::Response& response) {
        try {
            std::optional<crypto::Session> session;
            if (auth != Auth::None && request.has_header("Authorization")) {
                const auto header = request.get_header_value("Authorization");
                if (header.rfind("Bearer ", 0) != 0)
                    throw ApiError(401, "Send the session as a Bearer token.");
                auto checked = crypto::check_token(header.substr(7), m_secret, now_ms());
                switch (checked.check) {
                case crypto::TokenCheck::Valid:
                    session = checked.session;
                    break;
                case crypto::TokenCheck::Expired:
                    throw ApiError(401, "Your session has expired. Connect your wallet again.");
                default:
                    throw ApiError(401, "Your session is not valid. Connect your wallet again.");
                }
            }
            if (auth == Auth::Required && !session)
                throw ApiError(401, "Sign in first.");
            if (session && !m_per_token.allow(session->address)) {
                response.set_header("Retry-After", "1");
                throw ApiError(429, "Too many requests. Slow down and try again in a moment.");
            }
            Call call(request, std::move(session));
            send_json(response, 200, handler(call));
        } catch (const ApiError& e) {
            send_error(response, e.status(), e.what());
        } catch (const store::DatabaseError& e) {
            log_event("error", "database failure", { { "path", request.path }, { "detail", e.what() } });
            send_error(response, 503, "The service is busy right now. Try again in a moment.");
        } catch (const std::exception& e) {
            log_event("error", "request failed", { { "path", request.path }, { "detail", e.what() } });
            send_error(response, 500, "Something went wrong on the server.");
        }
    };
}

} // namespace vomlar::http

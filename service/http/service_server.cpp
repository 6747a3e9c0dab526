#include "http/service_server.h"

#include "http/rate_limiter.h"
#include "http/router.h"
#include "http/static_files.h"
#include "log.h"
#include "routes/handoff_message.h"
#include "routes/routes.h"
#include "wallet_page/wallet_page.h"

#include <algorithm>
#include <sys/socket.h>

namespace vomlar::http {

namespace {

std::string client_address(const httplib::Request& request, bool behind_proxy)
{
    if (behind_proxy && request.has_header("X-Forwarded-For")) {
        auto chain = request.get_header_value("X-Forwarded-For");
        auto comma = chain.rfind(',');
        auto last = comma == std::string::npos ? chain : chain.substr(comma + 1);
        auto first = last.find_first_not_of(' ');
        if (first != std::string::npos)
            return last.substr(first, 64);
    }
    return request.remote_addr;
}

} // namespace

struct ServiceServer::Limits {
    explicit Limits(double per_second)
        : per_address(per_second, std::max(1.0, per_second * 3))
    {
    }
    RateLimiter per_address;
    std::unique_ptr<Router> router;
};

ServiceServer::ServiceServer(Context& context)
    : m_context(context)
    , m_limits(std::make_unique<Limits>(context.settings.rate_per_address))
{
}

ServiceServer::~ServiceServer() = default;

void ServiceServer::Server::raise_backlog() { ::listen(svr_sock_, SOMAXCONN); }

int ServiceServer::bind()
{
    const auto& s = m_context.settings;
    // Socket options apply when the socket is made, so they are set before binding:
    // without TCP_NODELAY, a response written in two parts waits on the client's delayed ACK.
    m_server.set_tcp_nodelay(true);
    const int threads = std::max(4, s.threads);
    m_server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    m_server.set_payload_max_length(static_cast<size_t>(s.max_body_bytes));
    m_server.set_keep_alive_max_count(100000);
    // Short, because stopping waits for idle keep-alive connections to time out.
    m_server.set_keep_alive_timeout(2);
    m_server.set_read_timeout(10);
    m_server.set_write_timeout(10);
    m_server.set_default_headers({ { "X-Content-Type-Options", "nosniff" } });
    int port = s.port;
    if (port == 0)
        port = m_server.bind_to_any_port(s.host);
    else if (!m_server.bind_to_port(s.host, port))
        port = -1;
    if (port <= 0)
        throw std::runtime_error("Cannot listen on " + s.host + ":" + std::to_string(s.port));
    m_server.raise_backlog();
    install(port);
    return port;
}

void ServiceServer::run() { m_server.listen_after_bind(); }

void ServiceServer::stop() { m_server.stop(); }

void ServiceServer::install(int port)
{
    const auto& s = m_context.settings;
    m_origins = { "vomlar-app://localhost", "http://" + s.host + ":" + std::to_string(port) };
    if (s.host == "127.0.0.1")
        m_origins.push_back("http://localhost:" + std::to_string(port));
    if (!s.site.empty())
        m_origins.push_back(s.site);
    m_origins.insert(m_origins.end(), s.allowed_origins.begin(), s.allowed_origins.end());

    m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const auto origin = request.get_header_value("Origin");
        const bool allowed
            = !origin.empty() && std::find(m_origins.begin(), m_origins.end(), origin) != m_origins.end();
        if (allowed) {
            response.set_header("Access-Control-Allow-Origin", origin);
            response.set_header("Vary", "Origin");
        }
        if (request.method == "OPTIONS") {
            if (!allowed) {
                send_error(response, 403, "This origin may not call the VOMLAR service.");
                return httplib::Server::HandlerResponse::Handled;
            }
            response.status = 204;
            response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
            response.set_header("Access-Control-Max-Age", "600");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Only the API is limited: a page load fetches dozens of static files at once.
        if (request.path.rfind("/api/", 0) == 0
            && !m_limits->per_address.allow(client_address(request, m_context.settings.behind_proxy))) {
            response.set_header("Retry-After", "1");
            send_error(response, 429, "Too many requests. Slow down and try again in a moment.");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Failures httplib answers itself (unknown path, body too large, bad request line) get an `error` too.
    m_server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            std::string message = response.status == 404 ? "Not found."
                : response.status == 413                 ? "The request body is too large."
                : response.status == 414                 ? "The address is too long."
                                                         : "The request could not be handled.";
            send_error(response, response.status, message);
            return httplib::Server::HandlerResponse::Handled;
        }));

    m_server.set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
            log_event("error", "unhandled exception", { { "path", request.path } });
            send_error(response, 500, "Something went wrong on the server.");
        });

    if (s.log_requests) {
        // Paths only: queries can carry addresses, and headers carry tokens.
        m_server.set_logger(
            [behind_proxy = s.behind_proxy](const httplib::Request& request, const httplib::Response& response) {
                log_event("info", "request",
                    { { "method", request.method }, { "path", request.path }, { "status", response.status },
                        { "remote", client_address(request, behind_proxy) } });
            });
    }

    m_limits->router = std::make_unique<Router>(m_server, s.token_secret, s.rate_per_token);
    routes::add_all(*m_limits->router, m_context);

    m_server.Get("/wallet", [](const httplib::Request& request, httplib::Response& response) {
        std::string id = request.get_param_value("h");
        for (auto& c : id)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool valid = routes::is_handoff_id(id);
        response.status = valid ? 200 : 400;
        response.set_header("Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Cache-Control", "no-store");
        response.set_content(valid ? wallet_page::html(id, routes::connect_code(id), routes::signin_message(id))
                                   : wallet_page::html("", "", ""),
            "text/html; charset=utf-8");
    });
    m_server.Get("/wallet.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(wallet_page::script(), "text/javascript; charset=utf-8");
    });
    m_server.Get("/wallet.css", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(wallet_page::style(), "text/css; charset=utf-8");
    });

    if (!s.web_root.empty())
        serve_folder(m_server, "/app", s.web_root);
}

} // namespace vomlar::http

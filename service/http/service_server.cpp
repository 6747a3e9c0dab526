#include "http/service_server.h"

#include "http/board_answers.h"
#include "http/event_stream.h"
#include "http/message.h"
#include "http/metrics.h"
#include "http/request_framing.h"
#include "http/request_limits.h"
#include "http/router.h"
#include "http/static_files.h"
#include "http/stream_admission.h"
#include "log.h"
#include "push/hint_hub.h"
#include "routes/handoff_message.h"
#include "routes/routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace vomlar::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using std::chrono::seconds;

namespace {

constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kTargetLimit = 8 * 1024;
constexpr size_t kMostFields = 100;
constexpr int kWriteSeconds = 10;

// What a connection is doing; stopping closes those that wait for a request and ends event streams.
enum class Phase { Idle, Header, Body, Busy, Streaming };

struct Connection {
    Connection(tcp::socket socket, bool metrics_side)
        : stream(std::move(socket))
        , body_timer(stream.get_executor())
        , metrics_side(metrics_side)
    {
    }
    beast::tcp_stream stream;
    // The stream's own deadline closes the socket; a slow body is told 408 first, so its
    // deadline only cancels the read.
    asio::steady_timer body_timer;
    // Accepted on the metrics address, the only one that serves /metrics and /readyz when set.
    const bool metrics_side;
    Phase phase = Phase::Idle;
    std::shared_ptr<EventStream> events; // while streaming, for stop()
};

Response error_response(int status, const std::string& message)
{
    Response response;
    send_error(response, status, message);
    return response;
}

} // namespace

struct ServiceServer::Impl {
    Impl(Context& c, push::HintHub& h)
        : context(c)
        , hints(h)
        , limits(c.settings, c.store)
        , router(c.settings.token_secret, limits, c.session_ends)
        , loops(make_loops(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)))
        , acceptor(loops.front()->get_executor())
        , metrics_acceptor(loops.front()->get_executor())
        , workers(static_cast<size_t>(c.settings.threads > 0 ? c.settings.threads : 32))
        , stream_admission(static_cast<size_t>(std::max(1, c.settings.streams_per_address)),
              static_cast<size_t>(c.settings.max_event_streams > 0 ? c.settings.max_event_streams
                                                                   : std::max(1, c.settings.max_connections / 2)))
    {
    }

    Context& context;
    push::HintHub& hints;
    RequestLimits limits;
    Router router;
    Metrics metrics;
    std::vector<std::string> origins;
    // One event loop per I/O thread, and each connection on one loop for its whole life (the
    // way nginx runs a worker per core): a loop's handlers take no lock another loop holds, and
    // no loop wakes another. The acceptors run on the first loop and hand connections out in
    // turn. Each loop is kept running until stop(), even while it has no connection.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    size_t next_loop = 0; // used on the first loop only
    tcp::acceptor acceptor;
    tcp::acceptor metrics_acceptor; // open only when a metrics address is set
    asio::thread_pool workers;
    // One readiness check at a time; a probe that comes while one hangs is answered 503 at once.
    std::mutex ready_mutex;
    std::shared_future<bool> ready_check;
    std::thread ready_thread;
    std::mutex mutex;
    std::unordered_set<std::shared_ptr<Connection>> connections;
    std::atomic<bool> stopping { false };
    BoardAnswers board_answers;
    StreamAdmission stream_admission;
    std::function<bool()> hears_board_changes; // unset: other instances' writes are not heard

    std::chrono::milliseconds board_answer_moment() const
    {
        if (!hears_board_changes || !hears_board_changes())
            return BoardAnswers::kFreshFor;
        return std::clamp(std::chrono::milliseconds(std::int64_t(context.settings.cache_seconds) * 1000),
            BoardAnswers::kFreshFor, BoardAnswers::kHeardFreshFor);
    }

    void install(int port);
    bool answer_on_loop(const Request& request, Response& response);
    bool answer_operations(const Connection& connection, const Request& request, Response& response);
    Response readiness();
    // What a worker does with a request: run its route, only count it against the rate
    // limits (for an answer reused on the loop), or check that the database answers.
    enum class Work { Route, Limits, Readiness };
    awaitable<Response> on_workers(asio::any_io_executor executor, Request request, Work work);
    void refresh_board_answer(asio::any_io_executor executor, Request request, std::string key, std::uint64_t epoch);
    awaitable<void> accept_loop(tcp::acceptor& from);
    awaitable<void> serve(std::shared_ptr<Connection> connection);
    awaitable<bool> send(Connection& connection, Response response, bool keep_alive, bool head);
    awaitable<void> refuse(Connection& connection, Response response);
    awaitable<void> stream_events(std::shared_ptr<Connection> connection, std::optional<crypto::Session> session,
        std::vector<std::pair<std::string, std::string>> cors, std::string client);
    // Whether this client may open one more stream; counts it in when it may, else sets the refusal.
    bool admit_stream(const std::string& client, Response& response);
    void close(const std::shared_ptr<Connection>& connection);

    static std::vector<std::unique_ptr<asio::io_context>> make_loops(unsigned count)
    {
        std::vector<std::unique_ptr<asio::io_context>> made;
        for (unsigned i = 0; i < count; ++i)
            made.push_back(std::make_unique<asio::io_context>(1));
        return made;
    }
};

ServiceServer::ServiceServer(Context& context, push::HintHub& hints)
    : m(std::make_unique<Impl>(context, hints))
{
}

ServiceServer::~ServiceServer()
{
    m->workers.join();
    if (m->ready_thread.joinable())
        m->ready_thread.join();
}

namespace {

void listen_on(tcp::acceptor& acceptor, asio::io_context& io, const std::string& host, int port)
{
    boost::system::error_code ec;
    tcp::resolver resolver(io);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (!ec && !found.empty()) {
        tcp::endpoint endpoint = *found.begin();
        acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        // A burst of new connections beyond a short backlog would be reset.
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec || found.empty())
        throw std::runtime_error("Cannot listen on " + host + ":" + std::to_string(port));
}

} // namespace

int ServiceServer::bind()
{
    const auto& s = m->context.settings;
    listen_on(m->acceptor, *m->loops.front(), s.host, s.port);
    if (s.metrics_port >= 0)
        listen_on(m->metrics_acceptor, *m->loops.front(), s.metrics_host, s.metrics_port);
    int port = m->acceptor.local_endpoint().port();
    m->install(port);
    return port;
}

int ServiceServer::metrics_port() const
{
    return m->metrics_acceptor.is_open() ? m->metrics_acceptor.local_endpoint().port() : -1;
}

void ServiceServer::run()
{
    asio::co_spawn(m->acceptor.get_executor(), m->accept_loop(m->acceptor), asio::detached);
    if (m->metrics_acceptor.is_open())
        asio::co_spawn(m->metrics_acceptor.get_executor(), m->accept_loop(m->metrics_acceptor), asio::detached);
    for (auto& loop : m->loops)
        m->keep_running.push_back(asio::make_work_guard(*loop));
    std::vector<std::thread> more;
    for (size_t i = 1; i < m->loops.size(); ++i)
        more.emplace_back([this, i] { m->loops[i]->run(); });
    m->loops.front()->run();
    for (auto& thread : more)
        thread.join();
    m->workers.join();
}

void ServiceServer::stop()
{
    asio::post(m->acceptor.get_executor(), [impl = m.get()] {
        if (impl->stopping.exchange(true))
            return;
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
        asio::post(impl->metrics_acceptor.get_executor(), [impl] {
            boost::system::error_code ignored;
            impl->metrics_acceptor.close(ignored);
        });
        std::lock_guard lock(impl->mutex);
        for (const auto& connection : impl->connections) {
            asio::post(connection->stream.get_executor(), [connection] {
                if (connection->phase == Phase::Idle || connection->phase == Phase::Header)
                    connection->stream.cancel();
                if (connection->events)
                    connection->events->close();
            });
        }
        // Each loop now ends once its connections have.
        for (auto& guard : impl->keep_running)
            guard.reset();
    });
}

void ServiceServer::session_ended(const store::SessionEnd& end)
{
    m->metrics.count_streams_closed(
        Metrics::StreamClosed::SignedOut, m->hints.close_ended(end.address, end.token_id, end.ended_before));
    // A board answer kept for that token must not outlive it.
    m->board_answers.invalidate("");
}

void ServiceServer::hear_board_changes(std::function<bool()> hearing) { m->hears_board_changes = std::move(hearing); }

void ServiceServer::boards_changed(const std::string& game)
{
    // The rows the answers are made of first: an answer begun after this point must not be
    // made of rows kept from before the write.
    m->context.store.boards_changed();
    m->board_answers.invalidate(game);
}

awaitable<void> ServiceServer::Impl::accept_loop(tcp::acceptor& from)
{
    const auto& s = context.settings;
    const bool metrics_side = &from == &metrics_acceptor;
    asio::steady_timer pause(from.get_executor());
    while (!stopping) {
        boost::system::error_code ec;
        tcp::socket socket(loops[next_loop++ % loops.size()]->get_executor());
        co_await from.async_accept(socket, asio::redirect_error(use_awaitable, ec));
        if (stopping || !from.is_open())
            co_return;
        if (ec) {
            // Out of file descriptors: wait for connections to close rather than spin.
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto connection = std::make_shared<Connection>(std::move(socket), metrics_side);
        {
            std::lock_guard lock(mutex);
            if (connections.size() >= static_cast<size_t>(std::max(1, s.max_connections))) {
                connection->stream.socket().close(ec);
                continue;
            }
            connections.insert(connection);
        }
        metrics.connection_opened();
        asio::co_spawn(connection->stream.get_executor(), serve(connection), asio::detached);
    }
}

void ServiceServer::Impl::close(const std::shared_ptr<Connection>& connection)
{
    boost::system::error_code ignored;
    connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection->stream.close();
    std::lock_guard lock(mutex);
    if (connections.erase(connection))
        metrics.connection_closed();
}

awaitable<void> ServiceServer::Impl::serve(std::shared_ptr<Connection> connection)
{
    const auto& s = context.settings;
    auto& stream = connection->stream;
    std::string remote;
    {
        boost::system::error_code ec;
        auto endpoint = stream.socket().remote_endpoint(ec);
        if (!ec)
            remote = endpoint.address().to_string();
    }
    beast::flat_buffer buffer;
    // Set when the request opened an event stream: the loop ends and the stream takes over.
    std::optional<crypto::Session> streaming;
    std::vector<std::pair<std::string, std::string>> streaming_cors;
    std::string streaming_client;
    try {
        bool keep_alive = true;
        while (keep_alive && !stopping) {
            boost::system::error_code ec;
            connection->phase = Phase::Idle;
            if (buffer.size() == 0) {
                // An idle connection holds no more than a small read buffer.
                buffer.shrink_to_fit();
                stream.expires_after(seconds(s.idle_seconds));
                auto n = co_await stream.async_read_some(buffer.prepare(512), asio::redirect_error(use_awaitable, ec));
                if (ec)
                    break;
                buffer.commit(n);
            }

            // The whole header must arrive within its deadline, however it is spread out. It is
            // gathered and its lines checked before the parser, which would unfold them, sees it.
            connection->phase = Phase::Header;
            stream.expires_after(seconds(s.header_seconds));
            size_t scanned = 0;
            long end = 0;
            for (;;) {
                auto data = buffer.data();
                end = header_end({ static_cast<const char*>(data.data()), data.size() }, scanned);
                if (end != 0 || buffer.size() > kHeaderLimit)
                    break;
                auto n = co_await stream.async_read_some(
                    buffer.prepare(std::min<size_t>(4096, kHeaderLimit + 1 - buffer.size())),
                    asio::redirect_error(use_awaitable, ec));
                if (ec)
                    break;
                buffer.commit(n);
            }
            if (ec)
                break;
            if (end < 0) {
                co_await refuse(*connection, error_response(400, "The request header has a broken or folded line."));
                break;
            }
            if (end == 0 || static_cast<size_t>(end) > kHeaderLimit) {
                co_await refuse(*connection, error_response(431, "The request headers are too large."));
                break;
            }

            bhttp::request_parser<bhttp::string_body> parser;
            parser.header_limit(kHeaderLimit);
            parser.body_limit(static_cast<std::uint64_t>(std::max(0, s.max_body_bytes)));
            co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
            if (ec == bhttp::error::header_limit) {
                co_await refuse(*connection, error_response(431, "The request headers are too large."));
                break;
            }
            if (ec == bhttp::error::body_limit) {
                co_await refuse(*connection, error_response(413, "The request body is too large."));
                break;
            }
            if (malformed(ec)) {
                co_await refuse(*connection, error_response(400, "The request could not be handled."));
                break;
            }
            if (ec)
                break;
            if (parser.get().target().size() > kTargetLimit) {
                co_await refuse(*connection, error_response(414, "The address is too long."));
                break;
            }
            const auto header_fields = static_cast<size_t>(std::distance(parser.get().begin(), parser.get().end()));
            if (header_fields > kMostFields) {
                co_await refuse(*connection, error_response(431, "The request has too many header lines."));
                break;
            }
            if (!plain_framing(parser.get())) {
                co_await refuse(*connection, error_response(400, "The request body's length is given unclearly."));
                break;
            }

            connection->phase = Phase::Body;
            if (!parser.is_done()) {
                if (beast::iequals(parser.get()[bhttp::field::expect], "100-continue")) {
                    bhttp::response<bhttp::empty_body> go_on { bhttp::status::continue_, 11 };
                    stream.expires_after(seconds(kWriteSeconds));
                    co_await bhttp::async_write(stream, go_on, asio::redirect_error(use_awaitable, ec));
                    if (ec)
                        break;
                }
                auto too_slow = std::make_shared<bool>(false);
                connection->body_timer.expires_after(seconds(s.body_seconds));
                connection->body_timer.async_wait([connection, too_slow](boost::system::error_code timer_ec) {
                    if (!timer_ec) {
                        *too_slow = true;
                        connection->stream.socket().cancel(timer_ec);
                    }
                });
                stream.expires_never();
                // Read by pieces and look at the flag after each: a byte that arrives together
                // with the deadline completes its read before the cancel can reach it, and the
                // next read would otherwise wait on, uncancelled.
                while (!parser.is_done() && !*too_slow) {
                    co_await bhttp::async_read_some(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
                    if (ec)
                        break;
                }
                connection->body_timer.cancel();
                if (ec == bhttp::error::body_limit) {
                    co_await refuse(*connection, error_response(413, "The request body is too large."));
                    break;
                }
                if (*too_slow) {
                    co_await refuse(*connection, error_response(408, "The request body arrived too slowly."));
                    break;
                }
                if (malformed(ec)) {
                    co_await refuse(*connection, error_response(400, "The request body is broken."));
                    break;
                }
                if (ec)
                    break;
            }

            connection->phase = Phase::Busy;
            const auto started = std::chrono::steady_clock::now();
            auto message = parser.release();
            Request request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            request.remote_addr = remote;
            auto query = request.target.find('?');
            bool readable = decode_url(request.target.substr(0, query), false, request.path)
                && (query == std::string::npos || parse_query(request.target.substr(query + 1), request.params));
            // The parser adds a chunked body's trailer fields after the header's; they are left
            // out, so that no field a proxy in front never checked (a token, say) counts.
            size_t taken = 0;
            for (const auto& field : message) {
                if (taken++ == header_fields)
                    break;
                request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
            }
            request.body = std::move(message.body());
            request.client = client_address(request, s.behind_proxy);
            keep_alive = message.keep_alive();

            // Paths only in the log: queries can carry addresses, and headers carry tokens.
            nlohmann::json logged;
            if (s.log_requests)
                logged = { { "method", request.method }, { "path", readable ? request.path : "" },
                    { "remote", request.client } };
            const bool operations
                = request.path == "/healthz" || request.path == "/readyz" || request.path == "/metrics";
            const bool events = readable && request.path == "/api/events" && request.method == "GET";
            const std::string route = !readable ? "other"
                : operations || events          ? request.path
                                                : router.route_label(request);
            const std::string method = request.method;
            // The answer comes from the loop, or from one trip to the workers. One co_await for
            // every kind of trip: this compiler mishandles temporaries of co_awaits in branches.
            Response response;
            std::optional<Work> work;
            std::optional<Response> cached;
            std::string cache_key;
            std::vector<std::pair<std::string, std::string>> cors;
            crypto::Session session;
            const auto board = BoardAnswers::board_of(request);
            const auto epoch = board_answers.epoch(board);
            const bool api = readable && !operations;
            const bool cacheable = api && BoardAnswers::cacheable(request);
            if (!readable)
                response = error_response(400, "The address could not be read.");
            else if (operations && answer_operations(*connection, request, response)) {
                if (request.path == "/readyz")
                    work = Work::Readiness;
            } else if (!answer_on_loop(request, response)) {
                cors = std::move(response.headers);
                if (events) {
                    // The session is checked here; the rates, which may ask the database, on a worker.
                    if (router.signed_in(request, response, session))
                        work = Work::Limits;
                } else {
                    if (cacheable) {
                        cache_key = BoardAnswers::key(request);
                        bool refresh = false;
                        cached = board_answers.find(cache_key, board, board_answer_moment(), refresh);
                        if (refresh)
                            refresh_board_answer(stream.get_executor(), request, cache_key, epoch);
                    }
                    // A reused answer still counts against the deployment's limits.
                    if (!cached)
                        work = Work::Route;
                    else if (s.shared_rate_limits && (s.rate_per_address > 0 || s.rate_per_token > 0))
                        work = Work::Limits;
                    // Sign-outs not read lately: whether this token is one is asked on a worker.
                    else if (context.session_ends && !context.session_ends->current()
                        && request.has_header("Authorization"))
                        work = Work::Limits;
                    else
                        response = std::move(*cached);
                }
            }
            const std::string client = request.client;
            if (work) {
                auto answer = co_await on_workers(stream.get_executor(), std::move(request), *work);
                if (*work == Work::Limits && answer.status == 0 && events) {
                    if (admit_stream(client, response))
                        streaming = std::move(session);
                } else if (*work == Work::Limits && answer.status == 0)
                    response = std::move(*cached);
                else
                    response = std::move(answer);
                if (*work == Work::Route && cacheable)
                    board_answers.keep(cache_key, response, epoch);
            }
            // Past this point a stream is no longer started, so that stop() never misses one.
            if (streaming && stopping) {
                streaming.reset();
                stream_admission.release(client);
                response = error_response(503, "The service is restarting. Try again in a moment.");
            }
            if (streaming)
                response.status = 200;
            for (const auto& [name, value] : cors)
                response.set_header(name, value);
            if (response.status == 429)
                metrics.count_rate_limited();
            metrics.count_request(route, method, response.status,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            if (s.log_requests) {
                logged["status"] = response.status;
                log_event("info", "request", logged);
            }
            if (streaming) {
                streaming_cors = std::move(cors);
                streaming_client = client;
                break;
            }
            keep_alive = keep_alive && !stopping;
            if (!co_await send(*connection, std::move(response), keep_alive, message.method() == bhttp::verb::head))
                break;
        }
        // The request's buffers are gone with the loop's scope; the stream keeps none of them.
        buffer.clear();
        buffer.shrink_to_fit();
        co_await stream_events(
            connection, std::move(streaming), std::move(streaming_cors), std::move(streaming_client));
    } catch (const std::exception& e) {
        log_event("error", "connection failed", { { "detail", e.what() } });
    }
    close(connection);
}

bool ServiceServer::Impl::admit_stream(const std::string& client, Response& response)
{
    switch (stream_admission.admit(client)) {
    case StreamAdmission::Verdict::Admitted:
        return true;
    case StreamAdmission::Verdict::TooManyFromAddress:
        metrics.count_stream_refused(Metrics::StreamRefused::Address);
        response = error_response(429, "Too many live connections from your network. Close a window and try again.");
        break;
    case StreamAdmission::Verdict::TooManyInAll:
        metrics.count_stream_refused(Metrics::StreamRefused::Total);
        response = error_response(503, "The service is busy right now. Try again in a moment.");
        break;
    }
    response.set_header("Retry-After", "30");
    return false;
}

// Not a coroutine itself (see on_workers): waits until the stream has ended.
awaitable<void> ServiceServer::Impl::stream_events(std::shared_ptr<Connection> connection,
    std::optional<crypto::Session> session, std::vector<std::pair<std::string, std::string>> cors, std::string client)
{
    std::shared_ptr<EventStream> events;
    std::string header;
    if (session) {
        // Proxies must pass each event on at once (X-Accel-Buffering for nginx) and keep none.
        header = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                 "X-Accel-Buffering: no\r\nX-Content-Type-Options: nosniff\r\n";
        for (const auto& [name, value] : cors)
            header += name + ": " + value + "\r\n";
        header += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        events = std::make_shared<EventStream>(connection->stream, connection, hints, metrics, session->address,
            session->exp, push::StreamSession { session->id, session->issued_at },
            static_cast<size_t>(std::max(1, context.settings.streams_per_player)));
        connection->phase = Phase::Streaming;
        connection->events = events;
    }
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, connection, events, header = std::move(header), client = std::move(client),
            session_address = session ? session->address : std::string(),
            session_id = session ? session->id : std::string(),
            session_issued = session ? session->issued_at : 0](auto handler) mutable {
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [this, connection, waiting, client, admitted = events != nullptr] {
                if (admitted)
                    stream_admission.release(client);
                // The stream and its connection hold each other until here.
                connection->events.reset();
                asio::post(connection->stream.get_executor(), [waiting] { (*waiting)(); });
            };
            if (events) {
                events->start(std::move(header), resume);
                // Signed out between the check and the subscription: the sign-out's own
                // closing may have missed it, so it is looked at again now that it is subscribed.
                if (context.session_ends && context.session_ends->ended(session_address, session_id, session_issued))
                    events->close();
            } else {
                resume();
            }
        },
        use_awaitable);
}

awaitable<bool> ServiceServer::Impl::send(Connection& connection, Response response, bool keep_alive, bool head)
{
    bhttp::response<bhttp::string_body> out;
    out.version(11);
    out.result(static_cast<unsigned>(response.status));
    out.set("X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : response.headers)
        out.set(name, value);
    if (!response.content_type.empty())
        out.set(bhttp::field::content_type, response.content_type);
    out.keep_alive(keep_alive);
    out.body() = std::move(response.body);
    out.prepare_payload();
    if (head)
        out.body().clear();
    boost::system::error_code ec;
    connection.stream.expires_after(seconds(kWriteSeconds));
    co_await bhttp::async_write(connection.stream, out, asio::redirect_error(use_awaitable, ec));
    co_return !ec;
}

// Answers and closes a connection whose request is not read to its end. Whatever the client
// still sends is then read and dropped until it stops, closes or the body deadline passes:
// closing with unread bytes would reset the connection, and a client (or a proxy) still sending
// a large body would see the reset instead of the answer.
awaitable<void> ServiceServer::Impl::refuse(Connection& connection, Response response)
{
    if (!co_await send(connection, std::move(response), false, false))
        co_return;
    boost::system::error_code ec;
    connection.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    const auto until = std::chrono::steady_clock::now() + seconds(std::max(2, context.settings.body_seconds));
    char sink[16384];
    while (!ec && std::chrono::steady_clock::now() < until) {
        // A client that has stopped sending is waited for only briefly.
        connection.stream.expires_at(std::min(until, std::chrono::steady_clock::now() + seconds(2)));
        co_await connection.stream.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    }
}

// Not a coroutine itself: the request moves to the worker once, owned by a shared pointer, and
// the answer comes back on the connection's loop. (No closure is passed in: a temporary in a
// co_await expression may be destroyed twice by this compiler.)
awaitable<Response> ServiceServer::Impl::on_workers(asio::any_io_executor executor, Request request, Work work)
{
    // The loop must not think it has run out of work while a route runs elsewhere.
    auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    auto shared = std::make_shared<Request>(std::move(request));
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Response)>(
        [this, tracked, shared, work](auto handler) {
            asio::post(workers, [this, tracked, shared, work, handler = std::move(handler)]() mutable {
                auto response = std::make_shared<Response>();
                switch (work) {
                case Work::Route:
                    router.handle(*shared, *response);
                    break;
                case Work::Limits:
                    // Status 0: within the limits.
                    response->status = 0;
                    router.refuse_over_limit(*shared, *response);
                    break;
                case Work::Readiness:
                    *response = readiness();
                    break;
                }
                asio::post(
                    tracked, [handler = std::move(handler), response]() mutable { handler(std::move(*response)); });
            });
        },
        use_awaitable);
}

// Computes a board answer again for the next readers, on a worker, while the connection that
// asked carries on with the answer kept so far.
void ServiceServer::Impl::refresh_board_answer(
    asio::any_io_executor executor, Request request, std::string key, std::uint64_t epoch)
{
    request.counted = false;
    asio::co_spawn(
        executor,
        [this, executor, request = std::move(request), key = std::move(key), epoch]() mutable -> awaitable<void> {
            Response answer = co_await on_workers(executor, std::move(request), Work::Route);
            board_answers.keep(key, answer, epoch);
        },
        asio::detached);
}

// /healthz, /metrics and /readyz. With a metrics address set, /metrics and /readyz are served
// there only; /healthz says nothing but "running" and is served everywhere. True when this is
// one of them; /readyz is then left to readiness() on a worker.
bool ServiceServer::Impl::answer_operations(const Connection& connection, const Request& request, Response& response)
{
    const auto& path = request.path;
    if (path != "/healthz" && path != "/readyz" && path != "/metrics")
        return false;
    const bool private_side = connection.metrics_side || !metrics_acceptor.is_open();
    if (path != "/healthz" && !private_side)
        return false;
    if (request.method != "GET" && request.method != "HEAD") {
        send_error(response, 405, "Only GET is served here.");
        return true;
    }
    response.set_header("Cache-Control", "no-store");
    if (path == "/healthz")
        send_json(response, 200, { { "ok", true } });
    else if (path == "/metrics")
        response.set_content(metrics.render(context.store.pool_stats(), upstream::call_counts()),
            "text/plain; version=0.0.4; charset=utf-8");
    return true;
}

// Ready when the database answers within the deadline. The check runs apart from the worker
// that waits for it, so a database that hangs costs one thread, never the whole pool.
Response ServiceServer::Impl::readiness()
{
    constexpr auto kDeadline = std::chrono::seconds(2);
    std::shared_future<bool> check;
    {
        std::lock_guard lock(ready_mutex);
        const bool idle
            = !ready_check.valid() || ready_check.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (idle) {
            std::packaged_task<bool()> task([this, kDeadline] {
                try {
                    return context.store.answers(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));
                } catch (const std::exception&) {
                    return false;
                }
            });
            ready_check = task.get_future().share();
            if (ready_thread.joinable())
                ready_thread.join(); // finished: its answer is in
            ready_thread = std::thread(std::move(task));
        }
        check = ready_check;
    }
    Response response;
    response.set_header("Cache-Control", "no-store");
    const bool ready = check.wait_for(kDeadline) == std::future_status::ready && check.get();
    if (ready)
        send_json(response, 200, { { "ready", true } });
    else
        send_error(response, 503, "The database does not answer.");
    return response;
}

// CORS and the per-address limit are decided on the loop; true when that already answered.
bool ServiceServer::Impl::answer_on_loop(const Request& request, Response& response)
{
    const auto origin = request.get_header_value("Origin");
    const bool allowed = !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
    if (allowed) {
        response.set_header("Access-Control-Allow-Origin", origin);
        response.set_header("Vary", "Origin");
    }
    if (request.method == "OPTIONS") {
        if (!allowed) {
            send_error(response, 403, "This origin may not call the VOMLAR service.");
            return true;
        }
        response.status = 204;
        response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        response.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
        response.set_header("Access-Control-Max-Age", "600");
        return true;
    }
    // Only the API is limited: a page load fetches dozens of static files at once.
    if (request.path.rfind("/api/", 0) == 0 && !limits.allow_address_here(request.client)) {
        response.set_header("Retry-After", "1");
        send_error(response, 429, "Too many requests. Slow down and try again in a moment.");
        return true;
    }
    return false;
}

void ServiceServer::Impl::install(int port)
{
    const auto& s = context.settings;
    origins = { "vomlar-app://localhost", "http://" + s.host + ":" + std::to_string(port) };
    if (s.host == "127.0.0.1")
        origins.push_back("http://localhost:" + std::to_string(port));
    if (!s.site.empty())
        origins.push_back(s.site);
    origins.insert(origins.end(), s.allowed_origins.begin(), s.allowed_origins.end());
    context.signin_uri
        = !s.signin_uri.empty() ? s.signin_uri : "http://" + s.host + ":" + std::to_string(port) + "/wallet";

    routes::add_all(router, context);

    routes::add_wallet_page(router);

    if (!s.web_root.empty())
        serve_folder(router, "/app", s.web_root);
}

} // namespace vomlar::http

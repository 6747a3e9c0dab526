// Raw bytes as one HTTP request to vomlar-service: read by the same HTTP parser with the
// server's limits, turned into a Request as the server does, and answered by the full route
// table on a real SQLite store. "@TOKEN@" in the input becomes a valid session token, so the
// signed-in routes are reached too.
//
// Every answer is a 2xx/3xx/4xx with a JSON body for the API; a 500 or 503 means a route met
// input it did not expect.

#include "fuzz_support.h"

#include "context.h"
#include "crypto/session_token.h"
#include "http/message.h"
#include "http/request_limits.h"
#include "http/router.h"
#include "routes/routes.h"

#include <boost/beast/http.hpp>
#include <filesystem>
#include <unistd.h>

using namespace vomlar;
namespace bhttp = boost::beast::http;

namespace {

// The server's own limits (service_server.cpp).
constexpr size_t k_header_limit = 16 * 1024;
constexpr size_t k_target_limit = 8 * 1024;
constexpr const char* k_secret = "fuzz-secret-fuzz-secret-fuzz-secret";

struct Service {
    Settings settings;
    std::filesystem::path folder;
    std::unique_ptr<store::Store> store;
    std::unique_ptr<upstream::MarketData> market;
    std::unique_ptr<Context> context;
    std::unique_ptr<http::RequestLimits> limits;
    std::unique_ptr<http::Router> router;
    std::string token;

    Service()
    {
        folder = std::filesystem::temp_directory_path() / ("vomlar-fuzz-service-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        settings.data_dir = folder.string();
        settings.token_secret = k_secret;
        settings.rate_per_token = 0;
        settings.rate_per_address = 0;
        settings.log_requests = false;
        settings.upstream_timeout_seconds = 1;
        // Nothing answers here: an upstream call fails at once.
        settings.lastfm_api_url = "http://127.0.0.1:9/";
        settings.lastfm_auth_url = "http://127.0.0.1:9/auth/";
        store = std::make_unique<store::Store>("sqlite:" + (folder / "fuzz.sqlite").string(), 1, std::chrono::seconds(0));
        market = std::make_unique<upstream::MarketData>(settings);
        // No sign-outs: one input signing the fixed token out would leave every later input a 401.
        context = std::make_unique<Context>(Context { settings, *store, *market });
        limits = std::make_unique<http::RequestLimits>(settings, *store);
        router = std::make_unique<http::Router>(settings.token_secret, *limits, nullptr);
        routes::add_all(*router, *context);
        token = crypto::issue_token(
            { "0x00000000000000000000000000000000000000aa", "career-1", now_ms() + 3600 * 1000 }, k_secret);
    }
};

std::string replace_all(std::string text, std::string_view from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Service service;
    std::string raw = replace_all(std::string(reinterpret_cast<const char*>(data), size), "@TOKEN@", service.token);

    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(k_header_limit);
    parser.body_limit(static_cast<std::uint64_t>(service.settings.max_body_bytes));
    parser.eager(true);
    boost::beast::error_code ec;
    size_t used = 0;
    while (!ec && !parser.is_done() && used < raw.size()) {
        size_t n = parser.put(boost::asio::buffer(raw.data() + used, raw.size() - used), ec);
        used += n;
        if (ec == bhttp::error::need_more)
            ec = {};
        if (n == 0 && !ec)
            break;
    }
    if (!ec && !parser.is_done())
        parser.put_eof(ec);
    if (ec || !parser.is_done())
        return 0;
    if (parser.get().target().size() > k_target_limit)
        return 0;

    auto message = parser.release();
    http::Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.remote_addr = "127.0.0.1";
    auto query = request.target.find('?');
    bool readable = http::decode_url(request.target.substr(0, query), false, request.path)
        && (query == std::string::npos || http::parse_query(request.target.substr(query + 1), request.params));
    for (const auto& field : message)
        request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body());
    if (!readable)
        return 0;

    http::Response response;
    service.router->handle(request, response);

    const std::string where = request.method + " " + request.target;
    fuzz::check(response.status >= 200 && response.status < 500 && response.status != 0, "a server error answered",
        where + " -> " + std::to_string(response.status) + " " + response.body + "\n" + request.body);
    fuzz::check(response.body.empty() || !response.content_type.empty(), "a body without a content type", where);
    if (request.path.rfind("/api/", 0) == 0) {
        auto body = nlohmann::json::parse(response.body, nullptr, false);
        fuzz::check(!body.is_discarded(), "an API answer is not JSON", where + " -> " + response.body);
        if (response.status >= 400)
            fuzz::check(body.is_object() && body["error"].is_string() && !body["error"].get<std::string>().empty(),
                "a refusal without an error text", where + " -> " + response.body);
    }
    for (const auto& [name, value] : response.headers)
        fuzz::check(name.find_first_of("\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos,
            "a header carries a line break", name + ": " + value);
    return 0;
}

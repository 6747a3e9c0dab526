/*
 * Registers three GET routes: the page, built anew for each request from the id in `h`, and a
 * script and a style sheet that take nothing from the request.
 */
#include "routes/handoff_message.h"
#include "routes/routes.h"
#include "wallet_page/wallet_page.h"

#include <cctype>

namespace vomlar::routes {

// The browser page of the sign-in hand-off, with its own script and style: no inline code, so
// its policy allows nothing but its own files.
void add_wallet_page(http::Router& router)
{
    router.plain_get("/wallet", [](const http::Request& request, http::Response& response) {
        std::string id = request.get_param_value("h");
        // Lowered before the check, so that the check, the page and the connect code see one form
        // whatever case was sent. tolower is undefined for a negative char, hence the cast.
        for (auto& c : id)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool valid = routes::is_handoff_id(id);
        response.status = valid ? 200 : 400;
        response.set_header("Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Cache-Control", "no-store");
        // A refused id is left out: the page is built with empty texts and doesn't echo the bad
        // value.
        response.set_content(valid ? wallet_page::html(id, routes::connect_code(id)) : wallet_page::html("", ""),
            "text/html; charset=utf-8");
    });
    router.plain_get("/wallet.js", [](const http::Request&, http::Response& response) {
        response.set_content(wallet_page::script(), "text/javascript; charset=utf-8");
    });
    router.plain_get("/wallet.css", [](const http::Request&, http::Response& response) {
        response.set_content(wallet_page::style(), "text/css; charset=utf-8");
    });
}

} // namespace vomlar::routes

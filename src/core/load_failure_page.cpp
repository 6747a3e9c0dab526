#include "core/load_failure_page.h"

namespace vomlar {

namespace {

std::string escape_html(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string load_failure_reason(const std::string& game_name, LoadFailure failure)
{
    const std::string site = game_name + "'s site";
    switch (failure) {
    case LoadFailure::NoSuchHost:
        return site + " could not be found. Check that this computer is connected to the internet.";
    case LoadFailure::Refused:
        return site + " refused the connection. It may be down for a moment.";
    case LoadFailure::Certificate:
        return site + " did not show a certificate that can be trusted, so VOMLAR did not open it. "
                      "A network that intercepts secure connections can cause this.";
    case LoadFailure::TimedOut:
        return site + " took too long to answer.";
    case LoadFailure::Other:
        break;
    }
    return site + " could not be reached.";
}

std::string load_failure_html(const std::string& game_name, LoadFailure failure, const std::string& url)
{
    const std::string name = escape_html(game_name);
    // Built as the launcher page is: a language, a title, one heading, a main landmark, the failure
    // said aloud as the page opens, readable contrast, a visible focus, and text that reflows.
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"color-scheme\" content=\"dark\"><title>"
        + name
        + " could not be loaded</title><style>"
          "html,body{margin:0;height:100%;background:#0d1418;color:#e8eef1;"
          "font:15px/1.5 'IBM Plex Sans',system-ui,sans-serif}"
          "main{min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;"
          "text-align:center;padding:0 24px;box-sizing:border-box}"
          "h1{font:600 28px/1.2 'Chakra Petch',system-ui,sans-serif;margin:0 0 12px;overflow-wrap:anywhere}"
          "p{margin:0 0 8px;max-width:560px;color:#b7c4ca}"
          ".address{font:12px 'IBM Plex Mono',monospace;color:#8fa5ad;word-break:break-all}"
          ".actions{display:flex;flex-wrap:wrap;justify-content:center;gap:12px;margin:24px 0 16px}"
          "a{display:inline-block;padding:10px 20px;border-radius:6px;text-decoration:none;font-weight:600;"
          "border:1px solid #2b3a42;color:#e8eef1;background:#16222a}"
          "a.primary{background:#2fb3a6;border-color:#2fb3a6;color:#0d1418}"
          "a:focus-visible{outline:2px solid #f2b233;outline-offset:2px}"
          ".hint{font-size:13px;color:#8fa5ad}"
          "</style></head><body><main aria-labelledby=\"failure-title\"><div role=\"alert\">"
          "<h1 id=\"failure-title\">"
        + name + " could not be loaded</h1><p>" + escape_html(load_failure_reason(game_name, failure))
        + "</p></div><p class=\"address\">" + escape_html(url) + "</p><div class=\"actions\"><a class=\"primary\" id=\"retry\" href=\""
        + k_load_failure_retry + "\" autofocus>Try again</a><a id=\"leave\" href=\"" + k_load_failure_leave
        + "\">Back to library</a></div><p class=\"hint\">Shift+Tab opens the overlay.</p></main></body></html>";
}

} // namespace vomlar

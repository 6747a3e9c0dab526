/*
 * Builds the HTML page shown in place of a game that could not be loaded. The failure kind selects
 * a text key, Texts fills in the game's name, and the result is escaped as it enters the markup.
 * The two buttons are plain links to k_load_failure_retry and k_load_failure_leave, so the page
 * needs no script. The overloads without Texts run the same code with the English texts.
 */
#include "core/load_failure_page.h"

namespace vomlar {

namespace {

// Works in one pass over the input, so the ampersands it writes are not escaped a second time.
// Both kinds of quote are replaced too, which lets the result stand inside an attribute value as
// well as between tags.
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

std::string load_failure_reason(const std::string& game_name, LoadFailure failure, const Texts& texts)
{
    const std::map<std::string, std::string> args { { "game", game_name } };
    switch (failure) {
    case LoadFailure::NoSuchHost: return texts.text("failure.no-such-host", args);
    case LoadFailure::Refused: return texts.text("failure.refused", args);
    case LoadFailure::Certificate: return texts.text("failure.certificate", args);
    case LoadFailure::TimedOut: return texts.text("failure.timed-out", args);
    // Leaves the switch for the general sentence below, which also serves a value that matches no
    // case.
    case LoadFailure::Other: break;
    }
    return texts.text("failure.other", args);
}

std::string load_failure_reason(const std::string& game_name, LoadFailure failure)
{
    // A Texts is built for this one call, which parses the English catalogue each time; a caller
    // with several texts to fetch should keep its own and pass it.
    return load_failure_reason(game_name, failure, Texts("en"));
}

std::string load_failure_html(const std::string& game_name, LoadFailure failure, const std::string& url)
{
    return load_failure_html(game_name, failure, url, Texts("en"));
}

std::string load_failure_html(
    const std::string& game_name, LoadFailure failure, const std::string& url, const Texts& texts)
{
    const std::map<std::string, std::string> args { { "game", game_name } };
    // Escaped after the placeholder is filled, so markup characters in the game's name are covered
    // along with those in the translation. A game called "A & B" appears as "A &amp; B" in the
    // source. The same string serves the title element and the heading.
    const std::string title = escape_html(texts.text("failure.title", args));
    // Goes into the lang attribute without escaping, because the Texts constructor admits only the
    // tags in k_languages.
    const std::string lang = texts.tag();
    // Sets the direction of the whole page; the address paragraph overrides it with its own.
    const char* dir = is_right_to_left(lang) ? "rtl" : "ltr";
    // Built as the launcher page is: a language, a title, one heading, a main landmark, the failure
    // said aloud as the page opens, readable contrast, a visible focus, and text that reflows. The
    // address reads left to right in a mirrored page too.
    return "<!doctype html><html lang=\"" + lang + "\" dir=\"" + dir
        + "\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<meta name=\"color-scheme\" content=\"dark\"><title>"
        + title
        + "</title><style>"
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
        + title + "</h1><p>" + escape_html(load_failure_reason(game_name, failure, texts))
        + "</p></div><p class=\"address\" dir=\"ltr\">" + escape_html(url)
        + "</p><div class=\"actions\"><a class=\"primary\" id=\"retry\" href=\"" + k_load_failure_retry + "\" autofocus>"
        + escape_html(texts.text("failure.retry")) + "</a><a id=\"leave\" href=\"" + k_load_failure_leave + "\">"
        + escape_html(texts.text("failure.leave")) + "</a></div><p class=\"hint\">"
        + escape_html(texts.text("failure.hint")) + "</p></main></body></html>";
}

} // namespace vomlar

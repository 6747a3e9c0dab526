/*
 * Performs one blocking HTTP exchange per call through libcurl's easy interface. The handle is
 * created and released inside fetch, so concurrent callers share just the one-time global setup
 * and two atomic counters. The body is gathered by a write callback into the Response that is
 * returned by value. A failed transfer gives nullopt, while a completed one gives a Response even
 * for 4xx and 5xx, so callers must look at the status themselves.
 */
#include "upstream/http_fetch.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

namespace vomlar::upstream {
namespace {

// libcurl calls this for each received chunk. Returning a count other than the one offered aborts
// the transfer, so a body over 8 MiB ends as nullopt from fetch, not as a cut answer.
size_t collect(char* data, size_t size, size_t count, void* target)
{
    auto* out = static_cast<std::string*>(target);
    // Upstream answers larger than this are not ones we understand.
    if (out->size() + size * count > 8 * 1024 * 1024)
        return 0;
    out->append(data, size * count);
    return size * count;
}

std::atomic<std::uint64_t> g_calls { 0 }, g_failures { 0 };

void init_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::optional<Response> fetch(const std::string& method, const std::string& url, const std::string& body,
    const std::vector<std::string>& headers, int timeout_seconds)
{
    init_once();
    CURL* curl = curl_easy_init();
    if (!curl)
        return std::nullopt;
    Response response;
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Timeouts must not rely on signals, which are unsafe in a process with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout_seconds));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_seconds));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "vomlar-service/0.7.3");
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so body must stay alive until the transfer
        // ends; the explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // The transfer reads the header list, so it can be freed only after curl_easy_perform.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    ++g_calls;
    // A 5xx counts as a failure but is still returned; a 4xx is not counted.
    if (rc != CURLE_OK || response.status >= 500)
        ++g_failures;
    if (rc != CURLE_OK)
        return std::nullopt;
    return response;
}

CallCounts call_counts() { return { g_calls.load(), g_failures.load() }; }

std::string url_encode(const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 from turning negative, which isalnum and the digit
    // lookup need: "é" is C3 A9 and becomes "%C3%A9".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

} // namespace vomlar::upstream

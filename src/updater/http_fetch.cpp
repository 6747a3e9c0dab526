/*
 * Performs one blocking HTTPS GET through the table from curl_calls() and returns the body or a
 * failure text. While easy_perform runs, on_data collects the body in a Download on fetch's stack;
 * afterwards the size flag, curl's code and the HTTP status are judged in that order.
 */
#include "updater/http_fetch.h"

#include "updater/curl_on_demand.h"

namespace vomlar {

namespace {

struct Download {
    std::string body;
    size_t max_bytes;
    bool too_large = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user)
{
    auto* d = static_cast<Download*>(user);
    size_t n = size * count;
    // Taking fewer bytes than offered makes curl abort the transfer. With max_bytes 10 and 8 bytes
    // held, a block of 2 fits, while a block of 3 is refused whole.
    if (d->body.size() + n > d->max_bytes) {
        d->too_large = true;
        return 0;
    }
    d->body.append(data, n);
    return n;
}

} // namespace

Result<std::string> fetch(const std::string& url, const FetchOptions& options)
{
    using R = Result<std::string>;
    std::string unavailable;
    const CurlCalls* calls = curl_calls(unavailable);
    if (!calls)
        return R::fail(unavailable);
    const auto& c = *calls;

    CURL* curl = c.easy_init();
    if (!curl)
        return R::fail("no HTTP client");
    Download download { {}, options.max_bytes };
    curl_slist* headers = nullptr;
    if (!options.accept.empty())
        headers = c.slist_append(headers, ("Accept: " + options.accept).c_str());

    c.easy_setopt(curl, CURLOPT_URL, url.c_str());
    c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    c.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    c.easy_setopt(curl, CURLOPT_USERAGENT, "VOMLAR updater");
    c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    c.easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    // This stops early when the server announces its length; on_data covers answers that announce
    // none.
    c.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    // A stalled connection must not hold the update task forever.
    c.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Less than 1 byte per second for 120 seconds ends the transfer. There is no limit on total
    // time, so a slow but moving download may finish.
    c.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    c.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_blob trusted { const_cast<char*>(options.trusted_certificate.data()), options.trusted_certificate.size(),
        CURL_BLOB_COPY };
    if (!options.trusted_certificate.empty())
        c.easy_setopt(curl, CURLOPT_CAINFO_BLOB, &trusted);

    CURLcode code = c.easy_perform(curl);
    long status = 0;
    c.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // curl keeps only a pointer to the header list, so it is freed after the transfer.
    c.slist_free_all(headers);
    c.easy_cleanup(curl);

    // Tested before the curl code, since an abort by on_data would otherwise be reported as a
    // general write error.
    if (download.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return R::fail("answer too large");
    if (code != CURLE_OK)
        return R::fail(c.easy_strerror(code));
    if (status < 200 || status > 299)
        return R::fail("HTTP status " + std::to_string(status));
    return R::ok(std::move(download.body));
}

} // namespace vomlar

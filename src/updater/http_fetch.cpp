#include "updater/http_fetch.h"

#include <curl/curl.h>
#include <mutex>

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
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (!curl)
        return R::fail("no HTTP client");
    Download download { {}, options.max_bytes };
    curl_slist* headers = nullptr;
    if (!options.accept.empty())
        headers = curl_slist_append(headers, ("Accept: " + options.accept).c_str());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "VOMLAR updater");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    // A stalled connection must not hold the update task forever.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_blob trusted { const_cast<char*>(options.trusted_certificate.data()), options.trusted_certificate.size(),
        CURL_BLOB_COPY };
    if (!options.trusted_certificate.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &trusted);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (download.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return R::fail("answer too large");
    if (code != CURLE_OK)
        return R::fail(curl_easy_strerror(code));
    if (status < 200 || status > 299)
        return R::fail("HTTP status " + std::to_string(status));
    return R::ok(std::move(download.body));
}

} // namespace vomlar

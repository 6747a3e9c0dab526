#pragma once
// libcurl, loaded the first time the updater fetches something. Linked into the program, it and
// the libraries it pulls in (TLS, LDAP, SSH, Kerberos …) cost every start about 20 ms of symbol
// lookups before the first window opens, for a check that runs in the background.

#include <curl/curl.h>

#include <string>

namespace vomlar {

struct CurlCalls {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The library's calls, loaded and initialised once; null when it cannot be loaded, with the
// reason in `error`.
const CurlCalls* curl_calls(std::string& error);

} // namespace vomlar

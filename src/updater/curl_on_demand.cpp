/*
 * Opens libcurl with dlopen on the first request and resolves its functions into a table of
 * pointers that callers use in place of linked symbols. The outcome, good or bad, is kept in one
 * function-local static, so a failed load is not tried again and later callers get the same error
 * text.
 */
#include "updater/curl_on_demand.h"

#include <dlfcn.h>

namespace vomlar {
namespace {

struct Loaded {
    CurlCalls calls {};
    std::string error;
};

template <class F> bool find(void* library, const char* name, F& out, std::string& error)
{
    out = reinterpret_cast<F>(dlsym(library, name));
    if (!out) {
        error = "libcurl has no ";
        error += name;
    }
    return out != nullptr;
}

Loaded load()
{
    Loaded loaded;
    // The library's ABI name: the one the headers we built against describe.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        loaded.error = std::string("cannot load libcurl: ") + (why ? why : "unknown");
        return loaded;
    }
    auto& c = loaded.calls;
    auto& e = loaded.error;
    // The chain stops at the first missing symbol, so the error names that one, and global_init is
    // called only when every pointer was found.
    bool all = find(library, "curl_global_init", c.global_init, e) && find(library, "curl_easy_init", c.easy_init, e)
        && find(library, "curl_easy_setopt", c.easy_setopt, e) && find(library, "curl_easy_perform", c.easy_perform, e)
        && find(library, "curl_easy_getinfo", c.easy_getinfo, e) && find(library, "curl_easy_cleanup", c.easy_cleanup, e)
        && find(library, "curl_easy_strerror", c.easy_strerror, e)
        && find(library, "curl_slist_append", c.slist_append, e)
        && find(library, "curl_slist_free_all", c.slist_free_all, e);
    if (all && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        all = false;
        e = "libcurl did not start";
    }
    // The library stays loaded for the life of the process, as a linked one would.
    if (!all)
        loaded.calls = {};
    return loaded;
}

} // namespace

const CurlCalls* curl_calls(std::string& error)
{
    static const Loaded loaded = load();
    // One pointer stands for the whole table, because load() clears all of them on failure.
    if (!loaded.calls.easy_init) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.calls;
}

} // namespace vomlar

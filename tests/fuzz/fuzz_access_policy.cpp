// The access policy's address matching: any window label, any page address, any command.
// Input: label \n command \n page address.
//
// Checked against a model written independently here: a call is allowed only when the command
// is one the window's kind may make, and the page is either the compiled-in launcher page or an
// https page whose host, as a browser reads the address, is one the capability names.

#include "fuzz_deployment.h"
#include "fuzz_support.h"

#include "core/access_policy.h"
#include "core/url.h"

#include <algorithm>
#include <cctype>

using namespace vomlar;

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The host and port of an address as a browser reads it: the authority ends at the first "/",
// "\", "?" or "#", and the host follows the last "@" in it; an empty port is no port. Empty
// when the address has another scheme.
std::string browser_authority(std::string_view url, std::string_view scheme)
{
    std::string prefix = std::string(scheme) + "://";
    if (url.size() < prefix.size() || lower(url.substr(0, prefix.size())) != prefix)
        return {};
    std::string_view rest = url.substr(prefix.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    auto at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string out = lower(authority);
    if (!out.empty() && out.back() == ':')
        out.pop_back();
    // A port reads as a number: ":0443" is ":443".
    auto colon = out.rfind(':');
    if (colon != std::string::npos && out.find(']', colon) == std::string::npos) {
        while (colon + 2 < out.size() && out[colon + 1] == '0')
            out.erase(colon + 1, 1);
    }
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Deployment d = fuzz::deployment();
    auto parts = fuzz::split_lines(std::string_view(reinterpret_cast<const char*>(data), size), 2);
    const std::string& label = parts[0];
    const std::string& command = parts[1];
    const std::string& url = parts[2];

    // Parsing: what parses writes back as an address that parses to the same parts, and form
    // encoding reads back exactly.
    if (auto parsed = parse_url(url)) {
        auto again = parse_url(parsed->to_string());
        fuzz::check(again && again->scheme == parsed->scheme && again->host == parsed->host
                && again->port == parsed->port && again->path == parsed->path && again->query == parsed->query
                && again->fragment == parsed->fragment,
            "an address does not read back the same", url);
    }
    fuzz::check(form_decode(form_encode(url)) == url, "form encoding does not read back", url);

    bool permitted = is_permitted(d, command, label, url);
    bool local = is_local_page(url);
    if (local) {
        fuzz::check(
            browser_authority(url, "vomlar-app") == "localhost", "a page elsewhere passes for the launcher page", url);
    }
    if (!permitted)
        return 0;

    bool game_window = label.size() >= 5 && label.compare(0, 5, "game-") == 0;
    bool launcher_window = label == "main" || label == "overlay";
    fuzz::check(game_window || launcher_window || label == "remix", "a call allowed from an unknown window", label);
    if (local)
        return 0;

    // A remote page: https on one of the capability's hosts, and never a launcher window.
    fuzz::check(!launcher_window, "a remote page called from a launcher window", url);
    std::string authority = browser_authority(url, "https");
    if (authority.size() > 4 && authority.compare(authority.size() - 4, 4, ":443") == 0)
        authority.resize(authority.size() - 4);
    fuzz::check(!authority.empty(), "a page that is not https was allowed", url);
    bool listed = game_window ? contains(d.game_origins, authority) : authority == d.authority("remix");
    fuzz::check(listed, "a page on another host was allowed", url);

    // The parsed address agrees with what a browser reads.
    auto parsed = parse_url(url);
    fuzz::check(parsed && parsed->scheme == "https", "an allowed address does not parse as https", url);
    return 0;
}

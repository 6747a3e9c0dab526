#pragma once
// Hosts as a production build would carry them, on the standard HTTPS port.

#include "core/deployment.h"

namespace vomlar::fuzz {

inline Deployment deployment()
{
    Deployment d;
    d.product = "VOMLAR";
    d.version = "0.7.3";
    d.identifier = "com.vomlar.launcher";
    d.https_port = 443;
    d.hosts = {
        { "maker_web", "www.maker.test" },
        { "maker", "maker.test" },
        { "sandbox", "studio.sandbox.test" },
        { "remix", "remix.test" },
        { "studio", "studio.test" },
        { "smash", "smash.test" },
        { "itch", "html.itch.test" },
        { "moonbase", "moonbase.test" },
        { "cambria", "cambria.test" },
        { "lastfm", "www.last.fm" },
    };
    for (const char* role :
        { "maker_web", "maker", "sandbox", "remix", "studio", "smash", "itch", "moonbase", "cambria" })
        d.game_origins.push_back(d.authority(role));
    return d;
}

inline constexpr double k_now_ms = 1700000000000.0;

} // namespace vomlar::fuzz

#pragma once

#include "core/deployment.h"

namespace vomlar::testing {

// Hosts as a production build would carry them, on the standard HTTPS port.
inline Deployment games_deployment()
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
    return d;
}

} // namespace vomlar::testing

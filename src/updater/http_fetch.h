#pragma once

#include "shell/shell.h"

#include <cstddef>
#include <string>

namespace vomlar {

struct FetchOptions {
    std::string accept; // the "Accept" header; none when empty
    size_t max_bytes = 0; // a longer answer fails
    // Only in the test deployment: the one certificate (PEM) trusted instead of the system's,
    // that of its loopback sites. Certificates are always checked.
    std::string trusted_certificate;
};

// GETs an HTTPS address (redirects only to HTTPS); fails on any status other than 2xx.
Result<std::string> fetch(const std::string& url, const FetchOptions&);

} // namespace vomlar

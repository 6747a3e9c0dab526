#pragma once

#include "core/self_update.h"
#include "updater/version.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vomlar {

// What one endpoint's manifest says: an error when it is unusable (the next endpoint is asked
// then), otherwise the offer of a newer version or nothing.
struct ManifestAnswer {
    std::string error;
    std::optional<UpdateOffer> offer;

    bool usable() const { return error.empty(); }
};

inline constexpr size_t k_max_manifest_bytes = 64 * 1024;

// Reads an update manifest: "version" and either "platforms" (platform key → "url" and
// "signature") or "url" and "signature" at the top level; "notes" and "pub_date" are
// optional texts. `platform_keys` are tried in order.
ManifestAnswer read_manifest(
    std::string_view body, const std::vector<std::string>& platform_keys, const SemanticVersion& running);

} // namespace vomlar

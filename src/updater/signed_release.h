#pragma once

#include "updater/version.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vomlar {

// What an update signature vouches for beside the package bytes, written by the signer as the
// minisign trusted comment: "vomlar <version> <platform>", e.g. "vomlar 0.7.4 linux-x86_64".
// The manifest is not signed, so only this says which release the bytes are.
struct SignedRelease {
    SemanticVersion version;
    std::string platform;
};

// Nothing when the comment is not of that form.
std::optional<SignedRelease> read_signed_release(std::string_view trusted_comment);

// Why a package whose signature holds must still not be installed: the signed release is not
// the version the manifest offers, not newer than the running one, or for another platform (an
// old release served as a new one). Nothing when it may be installed.
std::optional<std::string> refuse_signed_release(std::string_view trusted_comment, std::string_view offered_version,
    const SemanticVersion& running, const std::vector<std::string>& platform_keys);

} // namespace vomlar

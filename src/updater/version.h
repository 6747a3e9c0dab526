#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vomlar {

// A semantic version: MAJOR.MINOR.PATCH with an optional pre-release and build part.
struct SemanticVersion {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers; empty for a release
    std::string build; // ignored when comparing

    // The canonical text, without a leading "v".
    std::string text() const;
};

// Reads "1.2.3", "v1.2.3", "1.2.3-beta.1+build.5"; nothing when the text is no such version.
std::optional<SemanticVersion> parse_version(std::string_view text);

// Negative, zero or positive as a is older than, as new as, or newer than b.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

} // namespace vomlar

/*
 * Judges whether a signed trusted comment covers the release on offer. The comment is split on
 * spaces and parsed, then checked against the offered version, the running version and the
 * platform keys, in that order. The first check that fails gives the returned reason.
 */
#include "updater/signed_release.h"

#include <algorithm>

namespace vomlar {

namespace {

constexpr std::string_view k_signer = "vomlar";

// Empty words are kept, so a doubled or trailing space adds a part. The views point into the
// caller's text.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    while (true) {
        auto space = text.find(' ');
        out.push_back(text.substr(0, space));
        if (space == std::string_view::npos)
            return out;
        text.remove_prefix(space + 1);
    }
}

bool same_version(const SemanticVersion& a, const SemanticVersion& b)
{
    // Build metadata does not order versions, but two builds are still two packages.
    return compare_versions(a, b) == 0 && a.build == b.build;
}

} // namespace

std::optional<SignedRelease> read_signed_release(std::string_view trusted_comment)
{
    auto parts = words(trusted_comment);
    // The count is tested first because the other tests index the parts. "vomlar 0.7.4 " has three
    // parts, the last one empty, and is refused here.
    if (parts.size() != 3 || parts[0] != k_signer || parts[2].empty())
        return std::nullopt;
    auto version = parse_version(parts[1]);
    if (!version)
        return std::nullopt;
    return SignedRelease { std::move(*version), std::string(parts[2]) };
}

std::optional<std::string> refuse_signed_release(std::string_view trusted_comment, std::string_view offered_version,
    const SemanticVersion& running, const std::vector<std::string>& platform_keys)
{
    auto release = read_signed_release(trusted_comment);
    if (!release)
        return "the signature does not say which release it covers (trusted comment \"" + std::string(trusted_comment)
            + "\")";
    auto offered = parse_version(offered_version);
    // Parsed versions are compared, so an offered "v0.7.4" matches a signed "0.7.4".
    if (!offered || !same_version(release->version, *offered))
        return "the signature covers version " + release->version.text() + ", not the offered "
            + std::string(offered_version);
    // Build metadata is ignored here, so 0.7.4+2 does not replace a running 0.7.4+1.
    if (compare_versions(release->version, running) <= 0)
        return "the signed version " + release->version.text() + " is not newer than the running " + running.text();
    if (std::find(platform_keys.begin(), platform_keys.end(), release->platform) == platform_keys.end())
        return "the signature is for " + release->platform + ", not this platform";
    return std::nullopt;
}

} // namespace vomlar

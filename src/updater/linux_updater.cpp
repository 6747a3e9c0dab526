/*
 * Runs a self-update in three steps: check() asks the endpoints in turn for an acceptable offer,
 * download() fetches that offer's package and verifies its signature, and install() hands the
 * verified bytes to install_version. Both check() and download() pass their signature verdict
 * through refused(), so the same version and platform rules apply before and after the download.
 * The object keeps only its configuration; offer and package travel through the caller.
 */
#include "updater/linux_updater.h"

#include "updater/http_fetch.h"
#include "updater/manifest.h"
#include "updater/signed_release.h"

#include <cstdio>
#include <sys/utsname.h>

namespace vomlar {

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not expanded again. `from` must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The player sees nothing of a refused update; whoever looks at the launcher's output learns why.
void log_refusal(const UpdateOffer& offer, const std::string& why)
{
    std::fprintf(stderr, "VOMLAR: update to %s refused: %s\n", offer.version.c_str(), why.c_str());
    std::fflush(stderr);
}

} // namespace

LinuxUpdater::LinuxUpdater(UpdaterConfig config)
    : m_config(std::move(config))
{
}

std::string LinuxUpdater::architecture()
{
    utsname name {};
    if (uname(&name) != 0)
        return "x86_64";
    // Two alternative names are mapped to the spelling used in platform keys, so "arm64" gives
    // "linux-aarch64"; other names pass through unchanged.
    std::string machine = name.machine;
    if (machine == "amd64")
        return "x86_64";
    if (machine == "arm64")
        return "aarch64";
    return machine;
}

std::vector<std::string> LinuxUpdater::platform_keys() { return { "linux-" + architecture() }; }

std::string LinuxUpdater::endpoint_address(const std::string& endpoint) const
{
    std::string address = endpoint;
    replace_all(address, "{{current_version}}", m_config.running.text());
    replace_all(address, "{{target}}", "linux");
    replace_all(address, "{{arch}}", architecture());
    replace_all(address, "{{bundle_type}}", "tar");
    return address;
}

std::optional<UpdateOffer> LinuxUpdater::check()
{
    for (const auto& endpoint : m_config.endpoints) {
        // A failed fetch, an unusable manifest or a refused offer moves on to the next endpoint. A
        // usable manifest without an offer ends the search, so later endpoints are not asked.
        auto body = fetch(endpoint_address(endpoint),
            { .accept = "application/json", .max_bytes = k_max_manifest_bytes, .trusted_certificate = m_config.trusted_certificate });
        if (!body)
            continue;
        ManifestAnswer answer = read_manifest(*body.value, platform_keys(), m_config.running);
        if (!answer.usable())
            continue;
        if (!answer.offer)
            return std::nullopt;
        // What the signature vouches for can be read before the download: an old release offered
        // as a new one is refused before anything is announced or fetched.
        if (auto why = refused(*answer.offer, signed_trusted_comment(m_config.public_key, answer.offer->signature))) {
            log_refusal(*answer.offer, *why);
            continue;
        }
        return answer.offer;
    }
    return std::nullopt;
}

std::optional<std::string> LinuxUpdater::refused(const UpdateOffer& offer, const MinisignVerdict& verdict) const
{
    // The trusted comment is filled only when the verdict has no error, so the error must be
    // looked at first.
    if (verdict.error)
        return verdict.error;
    return refuse_signed_release(verdict.trusted_comment, offer.version, m_config.running, platform_keys());
}

std::optional<VerifiedPackage> LinuxUpdater::download(const UpdateOffer& offer)
{
    auto bytes = fetch(offer.url, { .max_bytes = k_max_package_bytes, .trusted_certificate = m_config.trusted_certificate });
    if (!bytes)
        return std::nullopt;
    // check() could verify only the trusted comment; here the signature is also checked against
    // the downloaded bytes, and a VerifiedPackage is built only after that.
    if (auto why = refused(offer, check_minisign(m_config.public_key, offer.signature, *bytes.value))) {
        log_refusal(offer, *why);
        return std::nullopt;
    }
    return VerifiedPackage { offer.version, std::move(*bytes.value) };
}

Result<std::string> LinuxUpdater::install(const VerifiedPackage& package)
{
    return install_version(m_config.install, package.version, package.bytes);
}

std::unique_ptr<Updater> make_linux_updater(const Deployment& deployment)
{
    if (deployment.update_endpoints.empty())
        return nullptr;
    // Without a key and a running version that both parse there is no updater at all, since every
    // offer is judged against them.
    auto key = parse_minisign_key(deployment.update_public_key);
    auto running = parse_version(deployment.version);
    if (!key || !running)
        return nullptr;
    std::error_code error;
    // The kernel gives the program's real path here, so a start through the `current` link still
    // yields the versions/<version>/bin path that find_user_install looks for.
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return nullptr;
    auto install = find_user_install(program);
    if (!install)
        return nullptr;
    return std::make_unique<LinuxUpdater>(UpdaterConfig {
        .endpoints = deployment.update_endpoints,
        .public_key = *key,
        .running = *running,
        .install = *install,
        .trusted_certificate = deployment.test_certificate,
    });
}

} // namespace vomlar

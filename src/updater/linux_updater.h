#pragma once

#include "core/deployment.h"
#include "core/self_update.h"
#include "updater/minisign.h"
#include "updater/package_install.h"
#include "updater/version.h"

#include <memory>
#include <string>
#include <vector>

namespace vomlar {

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    MinisignKey public_key;
    SemanticVersion running;
    UserInstall install;
    std::string trusted_certificate; // see FetchOptions
};

inline constexpr size_t k_max_package_bytes = 512u << 20;

// The updater of a per-user install on Linux: manifest and package over HTTPS, a minisign
// signature, a tar package unpacked beside the running version.
class LinuxUpdater final : public Updater {
public:
    explicit LinuxUpdater(UpdaterConfig);

    std::optional<UpdateOffer> check() override;
    std::optional<VerifiedPackage> download(const UpdateOffer&) override;
    Result<std::string> install(const VerifiedPackage&) override;

    // "linux-" + the architecture, "x86_64" first on that machine.
    static std::vector<std::string> platform_keys();
    static std::string architecture();
    // The endpoint with "{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}"
    // replaced.
    std::string endpoint_address(const std::string& endpoint) const;

private:
    // Why an offer whose signature reads as `verdict` must not be installed, or nothing.
    std::optional<std::string> refused(const UpdateOffer&, const MinisignVerdict&) const;

    UpdaterConfig m_config;
};

// The updater for this program, or nothing: no endpoint or key in the deployment, or the
// program is not a per-user install (a system package's manager owns its updates).
std::unique_ptr<Updater> make_linux_updater(const Deployment&);

} // namespace vomlar

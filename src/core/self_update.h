#pragma once

#include "shell/shell.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vomlar {

class TaskPool;

// An update the manifest offers: newer than the running version.
struct UpdateOffer {
    std::string version;
    std::string url;
    std::string signature;
};

// A package that was downloaded and whose signature verified with the update public key.
struct VerifiedPackage {
    std::string version;
    std::string bytes;
};

// The platform's updater facility. Every step answers nothing (or an error) on any failure.
class Updater {
public:
    virtual ~Updater() = default;

    // Asks the configured endpoints in turn; nothing when there is no newer version or no
    // endpoint gives a usable answer.
    virtual std::optional<UpdateOffer> check() = 0;
    // Downloads the offered package and verifies its signature.
    virtual std::optional<VerifiedPackage> download(const UpdateOffer&) = 0;
    // Puts the package in place of the running program; answers the program to start.
    virtual Result<std::string> install(const VerifiedPackage&) = 0;
};

// Builds the updater from the deployment; nothing when updates are off for this program.
using UpdaterFactory = std::function<std::unique_ptr<Updater>()>;

inline constexpr const char* k_updating_event = "vomlar://updating";
inline constexpr const char* k_updated_later_event = "vomlar://updated-later";

// The once-per-start update: check, skip while a game is open, announce, download, install
// unless a game opened meanwhile, restart. Every failure ends it silently.
void run_self_update(Shell&, const UpdaterFactory&);

// Runs it on the task pool; nothing waits for it.
void start_self_update(Shell&, TaskPool&, UpdaterFactory);

} // namespace vomlar

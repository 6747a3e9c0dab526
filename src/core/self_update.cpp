#include "core/self_update.h"

#include "core/task_pool.h"

#include <algorithm>

namespace vomlar {

namespace {

bool game_window_open(Shell& shell)
{
    auto labels = shell.window_labels();
    return std::any_of(labels.begin(), labels.end(),
        [](const std::string& label) { return label.size() >= 5 && label.compare(0, 5, "game-") == 0; });
}

} // namespace

void run_self_update(Shell& shell, const UpdaterFactory& make_updater)
{
    // Nothing here may reach the user: an update that cannot happen simply does not.
    try {
        std::unique_ptr<Updater> updater = make_updater ? make_updater() : nullptr;
        if (!updater)
            return;
        std::optional<UpdateOffer> offer = updater->check();
        if (!offer)
            return;
        // A game in progress is never interrupted; the next start tries again.
        if (game_window_open(shell))
            return;
        shell.emit_all(k_updating_event, offer->version);
        std::optional<VerifiedPackage> package = updater->download(*offer);
        if (!package)
            return;
        if (game_window_open(shell)) {
            shell.emit_all(k_updated_later_event, nullptr);
            return;
        }
        Result<std::string> program = updater->install(*package);
        if (!program)
            return;
        shell.restart(*program.value);
    } catch (...) {
    }
}

void start_self_update(Shell& shell, TaskPool& pool, UpdaterFactory make_updater)
{
    pool.spawn([&shell, make_updater = std::move(make_updater)] { run_self_update(shell, make_updater); });
}

} // namespace vomlar

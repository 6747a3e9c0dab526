#pragma once

#include "core/deployment.h"
#include "core/launcher_facts.h"
#include "core/pending_results.h"
#include "core/recent_notifications.h"
#include "core/shared_state.h"
#include "core/state_files.h"
#include "core/task_pool.h"
#include "shell/shell.h"

namespace vomlar {

// What every command and rule works with: the platform, the compiled-in deployment, the
// per-user files, the task pool, the two pieces of game state, and what the launcher's windows
// share beside the session (the name, the Last.fm link, the results waiting for the service), and
// when each friend last had a desktop notification.
struct App {
    Shell& shell;
    const Deployment& deployment;
    StateFiles& state;
    TaskPool& pool;
    WallClock clock = system_clock_ms;
    ActiveGame active_game;
    Rooms rooms;
    LauncherFacts facts;
    PendingResults pending_results;
    RecentNotifications recent_notifications;
};

// The launcher page as the shell serves it from the compiled-in assets.
inline constexpr const char* k_local_scheme = "vomlar-app";
inline constexpr const char* k_local_origin = "vomlar-app://localhost";
inline constexpr const char* k_launcher_page_url = "vomlar-app://localhost/index.html";

} // namespace vomlar

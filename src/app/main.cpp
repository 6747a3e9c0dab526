// The launcher's entry point: wires the core's rules to the GTK shell and runs it.
#include "core/access_policy.h"
#include "core/app.h"
#include "core/assets.h"
#include "core/commands.h"
#include "core/main_window.h"
#include "core/notifications.h"
#include "core/self_update.h"
#include "core/window_events.h"
#include "shell/gtk/gtk_shell.h"
#include "updater/linux_updater.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <glib.h>
#include <unistd.h>

using namespace vomlar;

namespace {

// abort ends the process without running destructors, so the message is flushed first. Because
// this does not return, main needs no return value after calling it.
[[noreturn]] void fail_to_start(const std::string& error)
{
    std::fprintf(stderr, "VOMLAR could not start: %s\n", error.c_str());
    std::fflush(stderr);
    std::abort();
}

// GLib gives the per-user data directory, and the identifier as subfolder keeps deployments with
// different identifiers from sharing state.
std::filesystem::path data_folder(const Deployment& deployment)
{
    return std::filesystem::path(g_get_user_data_dir()) / deployment.identifier;
}

} // namespace

int main(int, char**)
{
    try {
        // Declared first because the shell's settings and several callbacks below use it, some by
        // reference.
        const Deployment deployment = compiled_deployment();

        // The application, with its single-instance facility and URL opener.
        gtk::GtkShell shell({
            .application_id = deployment.identifier,
            .content_security_policy = content_security_policy(deployment),
            .find_page_asset = [](std::string_view path) -> std::optional<std::string_view> {
                // Page paths are relative to the web folder: "index.html" is looked up as
                // "web/index.html", and an unknown path gives nullopt.
                const Asset* asset = find_asset("web/" + std::string(path));
                return asset ? std::optional(asset->bytes) : std::nullopt;
            },
            // The test deployment's fixture sites have a certificate of their own.
            .trusted_certificate = deployment.test_certificate,
            .trusted_certificate_hosts = deployment_hosts(deployment),
            .evaluate_action = deployment.test_hooks,
        });
        // The updater: a per-user install updates itself; elsewhere it stays off.
        UpdaterFactory make_updater = [&deployment] { return make_linux_updater(deployment); };

        StateFiles state(data_folder(deployment));
        TaskPool pool;
        // Built from the four objects before it, so it has to come after them.
        App app { shell, deployment, state, pool };

        // The callbacks capture main's locals by reference, which works because those locals
        // outlive the call to run.
        auto status = shell.run({
            .first_window = main_window_spec(app),
            .setup = [&]() -> Status {
                // A Status that holds something is a failure, and nullopt means success. When the
                // window cannot be created, the failure is passed on and self-update is not
                // started.
                if (auto failure = create_main_window(app))
                    return failure;
                start_self_update(shell, pool, make_updater);
                return std::nullopt;
            },
            .second_launch = [&] { on_second_launch(app); },
            .window_destroyed = [&](const std::string& label) { on_window_destroyed(app, label); },
            .focus_changed
            = [&](const std::string& label, bool gained) { on_window_focus_changed(app, label, gained); },
            .command =
                [&](const std::string& command, const nlohmann::json& args, const std::string& label,
                    const std::string& url, auto reply) {
                    // reply is captured by copy, so it remains usable if the answer comes after
                    // this handler has returned. The label and URL go along to tell dispatch which
                    // window and page sent the command.
                    dispatch(app, command, args, Caller { label, url },
                        [reply](Answer answer) { reply(answer.value, answer.error); });
                },
            .notification_clicked = [&](const nlohmann::json& target) { on_notification_clicked(app, target); },
            .may_hear_events
            = [&](const std::string& label, const std::string& url) { return may_hear_events(deployment, label, url); },
        });
        if (!status)
            fail_to_start(status.error);
        // Task-pool threads may still wait on a loop that has ended: leave without joining them.
        std::fflush(nullptr);
        // Skips destructors and exit handlers, including the one that would flush stdio, hence the
        // explicit flush before it. The value is the exit code that run returned.
        _exit(*status.value);
    } catch (const std::exception& error) {
        // Also reached when a constructor above throws, so a failure before the loop starts is
        // reported the same way as one from run.
        fail_to_start(error.what());
    }
}

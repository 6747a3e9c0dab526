// vomlar-service: reads its settings, opens the store, serves until SIGTERM or SIGINT; or runs
// one of the operator's commands (backup, restore, move) on the same settings.

#include "context.h"
#include "http/service_server.h"
#include "log.h"
#include "operations/operator_command.h"
#include "push/hint_hub.h"
#include "settings.h"
#include "store/postgres_listener.h"
#include "store/sqlite_neighbours.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

int main(int argc, char** argv)
{
    using namespace vomlar;
    if (auto status = operations::run_operator_command(argc, argv))
        return *status;
    Settings settings;
    try {
        settings = load_settings(argc, argv);
        prepare_data_dir(settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vomlar-service: %s\n", e.what());
        return 2;
    }

    // Signals are taken by one waiting thread, so every other thread runs undisturbed.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Every open connection is a file descriptor; take all the system allows.
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    try {
        store::Store store(settings.database, static_cast<size_t>(std::max(0, settings.pool_size)),
            std::chrono::seconds(std::max(0, settings.pool_idle_seconds)),
            settings.prepared_statements ? store::Statements::Named : store::Statements::Unnamed);
        push::HintHub hints(store.dialect());
        store.send_hints_to(&hints);
        upstream::MarketData market(settings);
        // Sign-outs, as every instance hears them.
        store::SessionEnds session_ends(store);
        Context context { settings, store, market, &session_ends };
        // On SQLite a process alone on its file makes every write that can change a board itself.
        std::unique_ptr<store::SqliteNeighbours> neighbours;
        if (store.dialect() == store::Dialect::Sqlite)
            neighbours = std::make_unique<store::SqliteNeighbours>(store.sqlite_path());
        http::ServiceServer server(context, hints);
        session_ends.on_end([&server](const store::SessionEnd& end) { server.session_ended(end); });
        hints.on_boards([&server](const std::string& game) { server.boards_changed(game); });
        if (neighbours) {
            server.hear_board_changes([&neighbours = *neighbours] { return neighbours.alone(); });
        }
        // On PostgreSQL every instance hears every instance's hints (its own included) here, and
        // with them every write that can change a board. Declared after the server, so that it
        // stops before the server it tells goes.
        std::unique_ptr<store::PostgresListener> listener;
        if (store.dialect() == store::Dialect::Postgres) {
            listener = std::make_unique<store::PostgresListener>(
                settings.listen_database.empty() ? settings.database : settings.listen_database, push::kHintChannel,
                [&hints, &server](const std::string& payload) {
                    push::Hint hint;
                    if (!push::HintHub::read_payload(payload, hint))
                        return;
                    if (auto game = push::changed_board(hint))
                        server.boards_changed(*game);
                    else
                        hints.deliver_here(hint.to, hint.body);
                },
                [&hints, &server] {
                    // Whatever was notified while it was not listening is lost.
                    server.boards_changed("");
                    hints.deliver_to_all_here(push::resync_body());
                });
            server.hear_board_changes([&listener = *listener] { return listener.listening(); });
            if (!listener->start(std::chrono::seconds(10)))
                log_event("warning", "serving before the hint listener is connected");
        }
        int port = server.bind();
        session_ends.start();

        // A signal may come before the server runs, when stopping it is still a no-op, so the
        // waiter keeps asking until the server has ended.
        std::atomic<bool> finished { false };
        std::thread signal_waiter([&server, &stop_signals, &finished] {
            int signal = 0;
            sigwait(&stop_signals, &signal);
            if (!finished)
                log_event("info", "stopping", { { "signal", signal } });
            while (!finished) {
                server.stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });

        log_event("info", "started",
            { { "database", store.dialect() == store::Dialect::Sqlite ? "sqlite" : "postgres" }, { "port", port } });
        if (server.metrics_port() >= 0)
            std::fprintf(stderr, "metrics on http://%s:%d\n", settings.metrics_host.c_str(), server.metrics_port());
        std::fprintf(stderr, "listening on http://%s:%d\n", settings.host.c_str(), port);
        std::fflush(stderr);
        server.run();
        session_ends.stop();
        finished = true;
        if (listener)
            listener->stop();
        // Wakes the waiter if no signal came (the server ended on its own).
        pthread_kill(signal_waiter.native_handle(), SIGTERM);
        signal_waiter.join();
        log_event("info", "stopped");
    } catch (const std::exception& e) {
        log_event("error", "could not start", { { "detail", e.what() } });
        return 1;
    }
    return 0;
}

#include "store/postgres_listener.h"

#include "log.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace vomlar::store {
namespace {

constexpr std::chrono::milliseconds kFirstRetry { 250 };
constexpr std::chrono::milliseconds kLongestRetry { 30000 };

// The address as given, with keepalives so that a server or network that silently vanished is
// noticed within about a minute (a listening connection never sends anything of its own), and a
// name that tells it apart in pg_stat_activity. Later keywords win over the address's own.
PGconn* connect_listener(const std::string& url)
{
    const char* keys[] = { "dbname", "application_name", "connect_timeout", "keepalives", "keepalives_idle",
        "keepalives_interval", "keepalives_count", nullptr };
    const char* values[] = { url.c_str(), "vomlar-hints", "5", "1", "30", "10", "3", nullptr };
    return PQconnectdbParams(keys, values, 1);
}

bool listen_on(PGconn* connection, const std::string& channel)
{
    char* quoted = PQescapeIdentifier(connection, channel.c_str(), channel.size());
    if (!quoted)
        return false;
    const std::string sql = std::string("LISTEN ") + quoted;
    PQfreemem(quoted);
    PGresult* result = PQexec(connection, sql.c_str());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
}

} // namespace

PostgresListener::PostgresListener(
    std::string url, std::string channel, OnNotification on_notification, OnResync on_resync)
    : m_url(std::move(url))
    , m_channel(std::move(channel))
    , m_on_notification(std::move(on_notification))
    , m_on_resync(std::move(on_resync))
{
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Cannot create the listener's wake-up pipe");
}

PostgresListener::~PostgresListener()
{
    stop();
    close(m_wake[0]);
    close(m_wake[1]);
}

bool PostgresListener::start(std::chrono::milliseconds wait)
{
    m_thread = std::thread([this] { run(); });
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [this] { return m_listening; });
}

void PostgresListener::stop()
{
    if (m_stopping.exchange(true))
        return;
    const char byte = 1;
    (void)!write(m_wake[1], &byte, 1);
    if (m_thread.joinable())
        m_thread.join();
}

void PostgresListener::mark_listening(bool listening)
{
    std::lock_guard lock(m_mutex);
    m_listening = listening;
    m_listening_now = listening;
    m_changed.notify_all();
}

bool PostgresListener::pause_for(std::chrono::milliseconds pause)
{
    pollfd wake { m_wake[0], POLLIN, 0 };
    poll(&wake, 1, static_cast<int>(pause.count()));
    return !m_stopping;
}

void PostgresListener::run()
{
    std::minstd_rand random(std::random_device {}());
    auto retry = kFirstRetry;
    // Hints notified while not listening are lost; the streams are told once it listens again.
    bool missed = false;
    bool told_down = false;
    while (!m_stopping) {
        PGconn* connection = connect_listener(m_url);
        if (PQstatus(connection) != CONNECTION_OK || !listen_on(connection, m_channel)) {
            missed = true;
            if (!told_down) {
                log_event("warning", "hint listener cannot connect", { { "detail", PQerrorMessage(connection) } });
                told_down = true;
            }
            PQfinish(connection);
            // Doubling with jitter, so that instances that lost the server together do not
            // all come back in the same instant.
            std::uniform_real_distribution<double> jitter(0.7, 1.3);
            const auto pause = std::chrono::milliseconds(static_cast<long>(retry.count() * jitter(random)));
            retry = std::min(retry * 2, kLongestRetry);
            if (!pause_for(pause))
                break;
            continue;
        }
        retry = kFirstRetry;
        told_down = false;
        mark_listening(true);
        if (missed) {
            log_event("info", "hint listener reconnected");
            m_on_resync();
            missed = false;
        }
        PQsetnonblocking(connection, 1);
        while (!m_stopping) {
            pollfd watched[2] = { { PQsocket(connection), POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
            if (poll(watched, 2, -1) < 0)
                continue;
            if (watched[1].revents)
                break;
            if (!PQconsumeInput(connection) || PQstatus(connection) != CONNECTION_OK)
                break;
            while (PGnotify* notification = PQnotifies(connection)) {
                try {
                    m_on_notification(notification->extra ? notification->extra : "");
                } catch (const std::exception& e) {
                    log_event("error", "hint not delivered", { { "detail", e.what() } });
                }
                PQfreemem(notification);
            }
            // Results of nothing we asked for (an error the server sends before closing) are drained.
            while (!PQisBusy(connection)) {
                PGresult* result = PQgetResult(connection);
                if (!result)
                    break;
                PQclear(result);
            }
        }
        PQfinish(connection);
        mark_listening(false);
        if (m_stopping)
            break;
        log_event("warning", "hint listener lost its connection");
        missed = true;
        if (!pause_for(kFirstRetry))
            break;
    }
}

} // namespace vomlar::store

#pragma once
// One PostgreSQL connection of the instance's own that LISTENs on a channel and hands every
// notification to a callback. Behind a transaction pooler a LISTEN would be lost when the
// server connection goes back to the pool, so this one connects directly (`listen_database`).
// When the connection goes away it reconnects with backoff, and says so (`on_resync`): what
// was notified meanwhile is lost.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vomlar::store {

class PostgresListener {
public:
    using OnNotification = std::function<void(const std::string& payload)>;
    using OnResync = std::function<void()>;

    PostgresListener(std::string url, std::string channel, OnNotification on_notification, OnResync on_resync);
    ~PostgresListener();
    PostgresListener(const PostgresListener&) = delete;
    PostgresListener& operator=(const PostgresListener&) = delete;

    // Starts listening on a thread of its own; waits up to `wait` for the first LISTEN, so that
    // an instance that starts serving also hears the hints of writes made from then on.
    // False when it is not listening yet (it keeps trying).
    bool start(std::chrono::milliseconds wait);
    void stop();
    // Listening now: every notification from here on reaches the callback. May be asked from
    // any thread.
    bool listening() const { return m_listening_now.load(); }

private:
    void run();
    // Sleeps up to `pause`; false when stopped meanwhile.
    bool pause_for(std::chrono::milliseconds pause);
    void mark_listening(bool listening);

    const std::string m_url;
    const std::string m_channel;
    OnNotification m_on_notification;
    OnResync m_on_resync;
    std::thread m_thread;
    int m_wake[2] = { -1, -1 }; // a pipe that wakes the thread to stop
    std::atomic<bool> m_stopping { false };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_listening = false;
    std::atomic<bool> m_listening_now { false };
};

} // namespace vomlar::store

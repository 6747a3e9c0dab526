#pragma once
// One open GET /api/events: the answer's header, `ready`, then each hint for the player as it
// comes and a ping comment every 25 s, in Server-Sent-Events framing over a chunked body.
//
// It lives on its connection's event loop and costs a socket, a few timers and the hints waiting
// to be written, never a thread. It ends when the client leaves, the session expires, a write
// fails or stalls, the client reads too slowly to keep up, or close() is called (shutdown);
// then it writes the body's end where it still can and calls `done` once, on that loop.

#include "http/metrics.h"
#include "push/hint_hub.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace vomlar::http {

class EventStream final : public push::HintSink, public std::enable_shared_from_this<EventStream> {
public:
    // `keep` owns `stream` and is held until the stream has ended. `expires_at_ms` is the
    // session's end (milliseconds since the epoch).
    // `most_per_player` of a player's streams stay open on this instance; a newer one closes the oldest.
    EventStream(boost::beast::tcp_stream& stream, std::shared_ptr<void> keep, push::HintHub& hub, Metrics& metrics,
        std::string address, std::int64_t expires_at_ms, push::StreamSession session, size_t most_per_player);

    // `header` is the answer's status line and fields, ending in the blank line.
    void start(std::string header, std::function<void()> done);
    void deliver(const std::string& hint) override;
    void close() override;

    static constexpr std::chrono::seconds kPingEvery { 25 };

private:
    enum class Frame { Control, Hint };
    void queue(std::string chunk_data, Frame frame);
    void write_next();
    void read_until_gone();
    void arm_ping();
    void end();
    void finish();

    boost::beast::tcp_stream& m_stream;
    std::shared_ptr<void> m_keep;
    push::HintHub& m_hub;
    Metrics& m_metrics;
    const std::string m_address;
    const std::int64_t m_expires_at_ms;
    push::StreamSession m_session;
    const size_t m_most_per_player;
    boost::asio::steady_timer m_ping;
    boost::asio::steady_timer m_expiry;
    std::deque<std::pair<std::string, Frame>> m_waiting;
    std::pair<std::string, Frame> m_writing;
    bool m_write_pending = false;
    bool m_ending = false;
    bool m_last_chunk_queued = false;
    bool m_finished = false;
    std::function<void()> m_done;
    char m_read_sink[64];
};

} // namespace vomlar::http

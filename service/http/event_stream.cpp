#include "http/event_stream.h"

#include "context.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>

namespace vomlar::http {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kWriteSeconds { 10 };
// A client this far behind is not reading; it is dropped, and on reconnecting catches up with
// one refresh instead of a backlog held here.
constexpr size_t kMostWaiting = 64;

std::string chunk(const std::string& data)
{
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

} // namespace

EventStream::EventStream(boost::beast::tcp_stream& stream, std::shared_ptr<void> keep, push::HintHub& hub,
    Metrics& metrics, std::string address, std::int64_t expires_at_ms, push::StreamSession session,
    size_t most_per_player)
    : m_stream(stream)
    , m_keep(std::move(keep))
    , m_hub(hub)
    , m_metrics(metrics)
    , m_address(std::move(address))
    , m_expires_at_ms(expires_at_ms)
    , m_session(std::move(session))
    , m_most_per_player(most_per_player)
    , m_ping(stream.get_executor())
    , m_expiry(stream.get_executor())
{
}

void EventStream::start(std::string header, std::function<void()> done)
{
    m_done = std::move(done);
    m_metrics.stream_opened();
    m_metrics.count_streams_closed(
        Metrics::StreamClosed::PlayerCap, m_hub.subscribe(m_address, shared_from_this(), m_session, m_most_per_player));
    m_waiting.emplace_back(std::move(header) + chunk("event: ready\ndata: {}\n\n"), Frame::Control);
    write_next();
    read_until_gone();
    arm_ping();
    // A session that expires ends its stream: from then on the holder could not read what
    // the hints point at.
    m_expiry.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(0, m_expires_at_ms - now_ms())));
    m_expiry.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec)
            self->end();
    });
}

void EventStream::deliver(const std::string& hint)
{
    asio::post(m_stream.get_executor(),
        [self = shared_from_this(), data = "event: hint\ndata: " + hint + "\n\n"] { self->queue(data, Frame::Hint); });
}

void EventStream::close()
{
    asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->end(); });
}

void EventStream::queue(std::string data, Frame frame)
{
    if (m_ending || m_finished)
        return;
    if (m_waiting.size() >= kMostWaiting) {
        m_waiting.clear();
        end();
        return;
    }
    m_waiting.emplace_back(chunk(data), frame);
    write_next();
}

void EventStream::write_next()
{
    if (m_write_pending || m_finished)
        return;
    if (m_waiting.empty()) {
        if (m_ending && !m_last_chunk_queued) {
            m_last_chunk_queued = true;
            m_waiting.emplace_back("0\r\n\r\n", Frame::Control);
        } else {
            if (m_ending)
                finish();
            return;
        }
    }
    m_writing = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_write_pending = true;
    // A client that stops reading would hold the write for good; the deadline closes it.
    m_stream.expires_after(kWriteSeconds);
    asio::async_write(
        m_stream, asio::buffer(m_writing.first), [self = shared_from_this()](boost::system::error_code ec, size_t) {
            self->m_write_pending = false;
            if (self->m_finished)
                return;
            self->m_stream.expires_never();
            if (ec) {
                self->finish();
                return;
            }
            if (self->m_writing.second == Frame::Hint)
                self->m_metrics.count_hint_sent();
            self->m_writing.first.clear();
            self->m_writing.first.shrink_to_fit();
            self->write_next();
        });
}

// The client sends nothing on an open stream; a read ends only when it leaves (or breaks the
// connection), which is how a stream learns of a page closed between pings.
void EventStream::read_until_gone()
{
    m_stream.socket().async_read_some(
        asio::buffer(m_read_sink), [self = shared_from_this()](boost::system::error_code ec, size_t) {
            if (self->m_finished)
                return;
            if (ec) {
                self->finish();
                return;
            }
            self->read_until_gone();
        });
}

void EventStream::arm_ping()
{
    m_ping.expires_after(kPingEvery);
    m_ping.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->m_ending || self->m_finished)
            return;
        self->queue(": ping\n\n", Frame::Control);
        self->arm_ping();
    });
}

void EventStream::end()
{
    if (m_ending || m_finished)
        return;
    m_ending = true;
    m_ping.cancel();
    m_expiry.cancel();
    write_next();
}

void EventStream::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_ping.cancel();
    m_expiry.cancel();
    m_waiting.clear();
    m_hub.unsubscribe(m_address, this);
    m_metrics.stream_closed();
    auto done = std::move(m_done);
    if (done)
        done();
}

} // namespace vomlar::http

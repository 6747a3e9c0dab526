/*
 * Gathers request counts, a latency histogram and event counters, and writes them out as
 * Prometheus text. count_request changes the labelled counts, the buckets, the total and the sum
 * under one mutex, and render takes the same mutex, so these agree within one scrape. The
 * connection, stream and hint figures are atomics changed without it and may move while the text
 * is being built. Pool and upstream figures are not kept here; the caller hands them in for each
 * render.
 */
#include "http/metrics.h"

#include <sstream>

namespace vomlar::http {

void Metrics::count_request(const std::string& route, const std::string& method, int status, double seconds)
{
    std::lock_guard lock(m_mutex);
    ++m_requests[{ route, method, status }];
    // Buckets are cumulative, with inclusive upper bounds: 0.03 seconds adds to 0.05 and to each
    // larger bound, while 12 seconds adds to none and shows only under +Inf.
    for (size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i])
            ++m_bucket_counts[i];
    ++m_count;
    m_sum += seconds;
}

std::string Metrics::render(const store::PoolStats& pool, const upstream::CallCounts& upstream) const
{
    std::ostringstream out;
    // Writes a metric that has a single sample without labels. Those with labels are written by
    // hand, because HELP and TYPE may stand only once ahead of all samples of a name.
    auto single = [&](const char* name, const char* type, const char* help, auto value) {
        out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n'
            << name << ' ' << value << '\n';
    };
    // Held until the return, so count_request on other threads waits while the text is built; slow
    // work added below would hold up their answers.
    std::lock_guard lock(m_mutex);
    out << "# HELP vomlar_requests_total Requests answered, by route, method and status.\n"
           "# TYPE vomlar_requests_total counter\n";
    for (const auto& [key, count] : m_requests) {
        const auto& [route, method, status] = key;
        // Label values go out unescaped, so a route or method must contain no quote, backslash or
        // newline.
        out << "vomlar_requests_total{route=\"" << route << "\",method=\"" << method << "\",status=\"" << status
            << "\"} " << count << '\n';
    }
    out << "# HELP vomlar_request_duration_seconds Time from a whole request to its answer.\n"
           "# TYPE vomlar_request_duration_seconds histogram\n";
    for (size_t i = 0; i < kBuckets.size(); ++i)
        out << "vomlar_request_duration_seconds_bucket{le=\"" << kBuckets[i] << "\"} " << m_bucket_counts[i] << '\n';
    // The +Inf bucket takes in each request, so it is m_count itself and has to equal the _count
    // line.
    out << "vomlar_request_duration_seconds_bucket{le=\"+Inf\"} " << m_count << '\n'
        << "vomlar_request_duration_seconds_sum " << m_sum << '\n'
        << "vomlar_request_duration_seconds_count " << m_count << '\n';
    single("vomlar_open_connections", "gauge", "Client connections open now.", m_open_connections.load());
    single("vomlar_event_streams", "gauge", "Open GET /api/events streams (also counted as connections).",
        m_open_streams.load());
    single("vomlar_hints_sent_total", "counter", "Hints written to event streams.", m_hints_sent.load());
    out << "# HELP vomlar_event_streams_refused_total Event streams refused: too many from one client address, "
           "or the share of connections streams may take is full.\n"
           "# TYPE vomlar_event_streams_refused_total counter\n"
           "vomlar_event_streams_refused_total{reason=\"address\"} "
        << m_streams_refused_address.load() << "\nvomlar_event_streams_refused_total{reason=\"total\"} "
        << m_streams_refused_total.load() << '\n';
    out << "# HELP vomlar_event_streams_closed_total Event streams closed by the service: the oldest of a player "
           "with too many, or under a session that was signed out.\n"
           "# TYPE vomlar_event_streams_closed_total counter\n"
           "vomlar_event_streams_closed_total{reason=\"player_cap\"} "
        << m_streams_closed_player_cap.load() << "\nvomlar_event_streams_closed_total{reason=\"signed_out\"} "
        << m_streams_closed_signed_out.load() << '\n';
    single("vomlar_rate_limited_total", "counter", "Requests refused with 429.", m_rate_limited.load());
    single("vomlar_db_pool_size", "gauge", "Database connections this instance may open.", pool.size);
    single("vomlar_db_pool_open", "gauge", "Database connections open now.", pool.open);
    single("vomlar_db_pool_in_use", "gauge", "Database connections lent to a request now.", pool.in_use);
    single("vomlar_db_pool_waiting", "gauge", "Requests waiting for a database connection now.", pool.waiting);
    single("vomlar_upstream_calls_total", "counter", "Calls to upstream sources.", upstream.calls);
    single("vomlar_upstream_failures_total", "counter", "Upstream calls with no answer or a 5xx.", upstream.failures);
    return out.str();
}

} // namespace vomlar::http

// A constant-rate HTTP/1.1 load client: the same offered rate for every server it is pointed at,
// so their latency tails can be compared below their limits (run.sh's "rate" step).
//
//   rate_client HOST PORT[,PORT...] PATH TOKENS_FILE RATE CONNECTIONS SECONDS THREADS
//               [WARMUP_SECONDS [ROUNDS]]
//
// Sends GET PATH with "Authorization: Bearer <token>", the tokens taken in turn from TOKENS_FILE
// (one per line), like scores.lua does for wrk. RATE is requests per second over all
// CONNECTIONS together; each keep-alive connection keeps its own fixed schedule (RATE /
// CONNECTIONS per second, the connections' schedules staggered so that the requests are evenly
// spread), with at most one request outstanding. A request is timed from when it was due, not
// from when it went out: if an answer comes late the next request goes out at once, and its
// wait for the late one counts in its latency, so a server that stalls cannot hide the stall by
// holding the client back (what wrk's closed loop does; wrk2 corrects for it the same way).
// THREADS event loops share the connections.
//
// With several ports (servers on HOST) the client loads them in turn, never together: ROUNDS
// (default 1) rounds, each giving every port a window of SECONDS / ROUNDS on fresh connections,
// so a burst of other load on the machine falls on the servers alike. Each window's first
// WARMUP_SECONDS (default 1) are sent but left out of the figures.
//
// Prints one line per port, in the order given:
//   sent answered non2xx errors reconnects p50_ms p90_ms p99_ms p999_ms max_ms achieved_rate client_cpu
// counted over the measured requests (those due in a measured window); sent and answered are
// counts, achieved_rate is answered requests per measured second. errors counts failed
// connections, reads and writes, unreadable answers, and requests still unanswered (or never
// sent) when the client gives up, 2 s after a window; those unanswered ones count in the
// percentiles with the time they had waited by then, a lower bound. reconnects counts
// connections opened again in a measured window after an error or a "Connection: close".
// client_cpu is the CPU time this client used over its threads' wall time in that port's windows
// (1.00: every thread busy all along); near 1 the client's own queue adds to every figure, and
// the run needs more THREADS. Exits 1 if nothing was answered.
// Only the parts used: Boost 1.74's <boost/asio.hpp> pulls in awaitable.hpp, which misses
// <utility> under C++20.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// ---- Response framing ------------------------------------------------------------------------

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool icontains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (iequals(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Framed {
  size_t length = 0;  // bytes of the whole response; 0 while it is incomplete
  int status = 0;
  bool close = false; // the server closes the connection after it
};

// Finds the first complete response at the start of `in`. Throws on framing this client does
// not read: an answer delimited by the connection's close would leave no way to tell a cut-off
// answer from a whole one, and neither server sends one to a keep-alive request.
Framed frame(std::string_view in) {
  Framed out;
  const size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string_view::npos) {
    if (in.size() > 64 * 1024) throw std::runtime_error("response header over 64 KiB");
    return out;
  }
  const std::string_view head = in.substr(0, head_end);
  if (head.size() < 12 || head.substr(0, 7) != "HTTP/1.") throw std::runtime_error("not an HTTP/1.x status line");
  const char* digits = head.data() + 9;
  if (std::from_chars(digits, digits + 3, out.status).ptr != digits + 3)
    throw std::runtime_error("bad status code");
  bool http10 = head[7] == '0', keep_alive = false, chunked = false, has_length = false;
  size_t body_length = 0;
  for (size_t pos = head.find("\r\n"); pos != std::string_view::npos;) {
    const size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    pos = end;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
      if (std::from_chars(value.data(), value.data() + value.size(), body_length).ptr != value.data() + value.size())
        throw std::runtime_error("bad Content-Length");
      has_length = true;
    } else if (iequals(name, "transfer-encoding")) {
      chunked = icontains(value, "chunked");
    } else if (iequals(name, "connection")) {
      out.close = icontains(value, "close");
      keep_alive = icontains(value, "keep-alive");
    }
  }
  if (http10 && !keep_alive) out.close = true;

  size_t pos = head_end + 4;
  if (out.status / 100 == 1 || out.status == 204 || out.status == 304) {
    out.length = pos; // no body, whatever the headers say
  } else if (chunked) {
    // Chunk sizes in hex, each chunk followed by CRLF; a zero chunk, optional trailers and an
    // empty line end the body. Extensions after ';' are skipped.
    for (;;) {
      const size_t line_end = in.find("\r\n", pos);
      if (line_end == std::string_view::npos) return out;
      size_t size = 0;
      const char* first = in.data() + pos;
      const auto [ptr, ec] = std::from_chars(first, in.data() + line_end, size, 16);
      if (ec != std::errc() || ptr == first) throw std::runtime_error("bad chunk size");
      pos = line_end + 2;
      if (size == 0) {
        for (;;) { // trailers, up to the empty line
          const size_t end = in.find("\r\n", pos);
          if (end == std::string_view::npos) return out;
          if (end == pos) { out.length = pos + 2; return out; }
          pos = end + 2;
        }
      }
      if (in.size() < pos + size + 2) return out;
      if (in.substr(pos + size, 2) != "\r\n") throw std::runtime_error("chunk not followed by CRLF");
      pos += size + 2;
    }
  } else if (has_length) {
    if (in.size() >= pos + body_length) out.length = pos + body_length;
  } else {
    throw std::runtime_error("response with neither Content-Length nor chunked framing");
  }
  return out;
}

// ---- Load ------------------------------------------------------------------------------------

// One window of load on one server.
struct Window {
  tcp::endpoint endpoint;
  const std::vector<std::string>* requests; // one ready-made request per token
  Clock::time_point start;                  // the first request's due time (warm-up included)
  Clock::time_point measured_from;          // due times from here to `end` are measured
  Clock::time_point end;                    // nothing due from here on is sent
  Clock::duration interval;                 // between one connection's requests
};

// What one event loop's connections measured. Only that loop's thread touches it (aligned so
// that two loops' counters do not share a cache line).
struct alignas(64) Tally {
  std::vector<int64_t> latencies_ns;
  uint64_t sent = 0, answered = 0, non2xx = 0, errors = 0, reconnects = 0;
  size_t next_token = 0;
  int reported = 0; // errors written to stderr, a few only
};

// A server named by one of the ports, and what was measured on it over all its windows.
struct Target {
  std::string port;
  tcp::endpoint endpoint;
  std::vector<std::string> requests;
  std::vector<Tally> tallies; // one per thread
  double cpu = 0, wall = 0;   // this client's CPU and wall time in the target's windows
};

class Connection {
public:
  Connection(asio::io_context& io, const Window& window, Tally& tally, Clock::time_point first_due)
      : window_(window), tally_(tally), socket_(io), timer_(io), first_due_(first_due) {
    buffer_.resize(16 * 1024);
  }

  void start() { connect(); }

  // After the loop has stopped: whatever was due in the measured window and not answered by
  // `deadline` counts as an error, with the time it had waited so far.
  void settle(Clock::time_point deadline) {
    for (uint64_t k = in_flight_ ? next_ - 1 : next_;; ++k) {
      const Clock::time_point due = due_time(k);
      if (due >= window_.end) break;
      if (due < window_.measured_from) continue;
      ++tally_.errors;
      tally_.latencies_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - due).count());
    }
  }

private:
  Clock::time_point due_time(uint64_t k) const { return first_due_ + window_.interval * static_cast<int64_t>(k); }

  void connect() {
    socket_.async_connect(window_.endpoint, [this](boost::system::error_code ec) {
      if (ec) return fail("connect", ec.message());
      socket_.set_option(tcp::no_delay(true));
      used_ = 0;
      wait_for_next();
    });
  }

  void wait_for_next() {
    const Clock::time_point due = due_time(next_);
    if (due >= window_.end) { // schedule done: leave the loop nothing more to do
      boost::system::error_code ignored;
      socket_.close(ignored);
      return;
    }
    if (Clock::now() >= due) return send(); // behind schedule: go at once
    timer_.expires_at(due);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) send();
    });
  }

  void send() {
    const std::string& request = (*window_.requests)[tally_.next_token++ % window_.requests->size()];
    ++next_;
    in_flight_ = true;
    if (due_time(next_ - 1) >= window_.measured_from) ++tally_.sent;
    asio::async_write(socket_, asio::buffer(request), [this](boost::system::error_code ec, size_t) {
      if (ec) return fail("write", ec.message());
      read();
    });
  }

  void read() {
    if (used_ == buffer_.size()) {
      if (buffer_.size() >= 16 * 1024 * 1024) return fail("read", "response over 16 MiB");
      buffer_.resize(buffer_.size() * 2);
    }
    socket_.async_read_some(asio::buffer(buffer_.data() + used_, buffer_.size() - used_),
                            [this](boost::system::error_code ec, size_t n) {
      if (ec) return fail("read", ec == asio::error::eof ? "closed before the whole answer" : ec.message());
      used_ += n;
      Framed framed;
      try {
        framed = frame(std::string_view(buffer_.data(), used_));
      } catch (const std::exception& e) {
        return fail("response", e.what());
      }
      if (framed.length == 0) return read();
      answered(framed);
    });
  }

  void answered(const Framed& framed) {
    const Clock::time_point due = due_time(next_ - 1);
    in_flight_ = false;
    if (due >= window_.measured_from) {
      ++tally_.answered;
      if (framed.status / 100 != 2) ++tally_.non2xx;
      tally_.latencies_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due).count());
    }
    // One request at a time, so nothing should follow the answer; drop anything that does.
    used_ = 0;
    if (framed.close) {
      if (Clock::now() >= window_.measured_from) ++tally_.reconnects;
      return reopen();
    }
    wait_for_next();
  }

  // The request in flight is lost (counted, not timed); the next one goes out on a new
  // connection, still on the schedule, so the time lost reconnecting shows in its latency.
  void fail(const char* what, const std::string& message) {
    // A failed connect always counts; a lost request only if it was due in the measured window.
    if (!in_flight_ || due_time(next_ - 1) >= window_.measured_from) ++tally_.errors;
    in_flight_ = false;
    if (tally_.reported < 5) {
      ++tally_.reported;
      std::fprintf(stderr, "rate_client: %s: %s\n", what, message.c_str());
    }
    if (Clock::now() >= window_.measured_from) ++tally_.reconnects;
    if (Clock::now() >= window_.end) return; // too late to matter; let the loop finish
    // A short pause, so a server that refuses connections is not hammered in a tight loop.
    timer_.expires_after(10ms);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) reopen();
    });
  }

  void reopen() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    socket_ = tcp::socket(socket_.get_executor());
    connect();
  }

  const Window& window_;
  Tally& tally_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point first_due_;
  uint64_t next_ = 0; // index of the next request on this connection's schedule
  bool in_flight_ = false;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

// One window of load on one target, run on THREADS event loops, one thread each; each loop's
// connections add to that loop's tally.
void run_window(const Window& window, std::vector<Tally>& tallies, int connections, int threads) {
  // Gives up on whatever is still unanswered this long after the window.
  const Clock::time_point deadline = window.end + 2s;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      asio::io_context io(1);
      std::vector<std::unique_ptr<Connection>> mine;
      for (int c = t; c < connections; c += threads) {
        // Connection c starts c/connections of an interval late: all together, evenly spaced.
        const auto offset = window.interval * c / connections;
        mine.push_back(std::make_unique<Connection>(io, window, tallies[t], window.start + offset));
        mine.back()->start();
      }
      io.run_until(deadline); // returns early once every connection has run its schedule
      for (auto& connection : mine) connection->settle(deadline);
      mine.clear(); // sockets before their loop; pending handlers only hold raw pointers
    });
  }
  for (auto& worker : workers) worker.join();
}

double cpu_seconds() { // this process's, all threads
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double to_ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// Nearest rank: the smallest latency at or above the fraction q of all of them.
double percentile(const std::vector<int64_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return to_ms(sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1]);
}

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "rate_client: %s\nusage: rate_client HOST PORT PATH TOKENS_FILE RATE CONNECTIONS SECONDS THREADS [WARMUP_SECONDS]\n", message);
  std::exit(2);
}

double positive(const char* text, const char* name) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value > 0)) usage((std::string(name) + " must be a positive number").c_str());
  return value;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 9 || argc > 11) usage("wrong number of arguments");
  const std::string host = argv[1], path = argv[3];
  const double rate = positive(argv[5], "RATE");
  const int connections = static_cast<int>(positive(argv[6], "CONNECTIONS"));
  const double seconds = positive(argv[7], "SECONDS");
  const int threads = static_cast<int>(positive(argv[8], "THREADS"));
  const double warmup = argc > 9 ? std::strtod(argv[9], nullptr) : 1.0;
  const int rounds = argc > 10 ? static_cast<int>(positive(argv[10], "ROUNDS")) : 1;
  if (connections < 1 || threads < 1 || rounds < 1 || warmup < 0)
    usage("CONNECTIONS, THREADS and ROUNDS must be at least 1, WARMUP_SECONDS at least 0");

  std::vector<std::string> tokens;
  {
    std::ifstream file(argv[4]);
    if (!file) usage("cannot read TOKENS_FILE");
    for (std::string token; std::getline(file, token);)
      if (!token.empty()) tokens.push_back(token);
    if (tokens.empty()) usage("TOKENS_FILE has no tokens");
  }
  std::vector<Target> targets;
  {
    asio::io_context io;
    tcp::resolver resolver(io);
    std::string_view ports = argv[2];
    for (size_t from = 0; from <= ports.size();) {
      const size_t comma = std::min(ports.find(',', from), ports.size());
      Target& target = targets.emplace_back();
      target.port = std::string(ports.substr(from, comma - from));
      target.endpoint = *resolver.resolve(host, target.port).begin();
      for (const std::string& token : tokens)
        target.requests.push_back("GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + target.port +
                                  "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
      target.tallies.resize(threads);
      for (auto& tally : target.tallies)
        tally.latencies_ns.reserve(static_cast<size_t>(rate * seconds / threads * 1.1) + 16);
      from = comma + 1;
    }
  }

  // Round by round, target by target, so that whatever else the machine runs falls on every
  // target alike; each target gets SECONDS / ROUNDS of measured load per round.
  const auto window_length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds / rounds));
  const auto warmup_length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmup));
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(connections / rate));
  for (int round = 0; round < rounds; ++round) {
    for (Target& target : targets) {
      Window window{target.endpoint, &target.requests, {}, {}, {}, interval};
      const Clock::time_point began = Clock::now();
      const double cpu_before = cpu_seconds();
      window.start = began + 200ms; // time to open the connections before the first is due
      window.measured_from = window.start + warmup_length;
      window.end = window.measured_from + window_length;
      run_window(window, target.tallies, connections, threads);
      target.cpu += cpu_seconds() - cpu_before;
      target.wall += std::chrono::duration<double>(Clock::now() - began).count();
    }
  }

  bool any_answered = false;
  for (Target& target : targets) {
    Tally all;
    for (auto& tally : target.tallies) {
      all.latencies_ns.insert(all.latencies_ns.end(), tally.latencies_ns.begin(), tally.latencies_ns.end());
      all.sent += tally.sent;
      all.answered += tally.answered;
      all.non2xx += tally.non2xx;
      all.errors += tally.errors;
      all.reconnects += tally.reconnects;
    }
    any_answered = any_answered || all.answered > 0;
    std::sort(all.latencies_ns.begin(), all.latencies_ns.end());
    const double max_ms = all.latencies_ns.empty() ? 0 : to_ms(all.latencies_ns.back());
    std::printf("%llu %llu %llu %llu %llu %.3f %.3f %.3f %.3f %.3f %.0f %.2f\n",
                static_cast<unsigned long long>(all.sent), static_cast<unsigned long long>(all.answered),
                static_cast<unsigned long long>(all.non2xx), static_cast<unsigned long long>(all.errors),
                static_cast<unsigned long long>(all.reconnects), percentile(all.latencies_ns, 0.50),
                percentile(all.latencies_ns, 0.90), percentile(all.latencies_ns, 0.99),
                percentile(all.latencies_ns, 0.999), max_ms, static_cast<double>(all.answered) / seconds,
                target.cpu / (threads * target.wall));
  }
  return any_answered ? 0 : 1;
}

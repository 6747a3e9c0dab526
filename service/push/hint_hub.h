#pragma once
// Per instance, the open event streams of each player, and the way a hint reaches them. On
// SQLite everything is one process: a committed write's hints go straight to the local
// streams. On PostgreSQL every hint is a NOTIFY sent once the write has committed, and every
// instance delivers what its own listening connection hears, so a stream gets each hint once,
// whichever instance wrote it.

#include "push/hint.h"
#include "store/database.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vomlar::push {

inline constexpr const char* kHintChannel = "vomlar_hints";

// One open stream; deliver() and close() may be called from any thread and must not block.
class HintSink {
public:
    virtual ~HintSink() = default;
    virtual void deliver(const std::string& hint) = 0;
    // Ends the stream; it unsubscribes itself once it has.
    virtual void close() = 0;
};

// The session a stream was opened under, so that signing out can end it.
struct StreamSession {
    std::string token_id;
    std::int64_t issued_at = 0;
};

class HintHub final : public HintOutlet {
public:
    explicit HintHub(store::Dialect dialect);

    // Adds a stream of `address`. When that makes more than `most_per_player` open here, the
    // oldest are closed (a player's newest window is the one in use); answers how many.
    size_t subscribe(
        const std::string& address, std::shared_ptr<HintSink> sink, StreamSession session, size_t most_per_player);
    void unsubscribe(const std::string& address, const HintSink* sink);
    // Closes this instance's streams of `address` under token `token_id`, or (empty id) under
    // every token issued before `ended_before`; answers how many.
    size_t close_ended(const std::string& address, const std::string& token_id, std::int64_t ended_before);

    void committed(store::Connection& connection, const Hints& hints) override;
    // What a committed write of this instance that can change a board calls, with the board's
    // game ("" for every board), before anything else hears of it (on PostgreSQL every instance,
    // this one too, also hears it through its listener). Set before serving.
    void on_boards(std::function<void(const std::string&)> changed) { m_on_boards = std::move(changed); }

    // To this instance's streams of `address` only.
    void deliver_here(const std::string& address, const std::string& hint);
    // To every stream of this instance.
    void deliver_to_all_here(const std::string& hint);

    // The NOTIFY payload of a hint, and back.
    static std::string payload(const Hint& hint);
    static bool read_payload(const std::string& payload, Hint& hint);

private:
    const store::Dialect m_dialect;
    std::function<void(const std::string&)> m_on_boards;
    std::mutex m_mutex;
    struct Subscription {
        std::shared_ptr<HintSink> sink;
        StreamSession session;
        bool closing = false;
    };
    // Per player, oldest first.
    std::unordered_map<std::string, std::vector<Subscription>> m_sinks;
};

} // namespace vomlar::push

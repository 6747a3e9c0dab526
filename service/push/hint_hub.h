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

// One open stream; deliver() may be called from any thread and must not block.
class HintSink {
public:
    virtual ~HintSink() = default;
    virtual void deliver(const std::string& hint) = 0;
};

class HintHub final : public HintOutlet {
public:
    explicit HintHub(store::Dialect dialect);

    void subscribe(const std::string& address, std::shared_ptr<HintSink> sink);
    void unsubscribe(const std::string& address, const HintSink* sink);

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
    std::unordered_map<std::string, std::vector<std::shared_ptr<HintSink>>> m_sinks;
};

} // namespace vomlar::push

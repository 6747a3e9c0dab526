#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vomlar {

// What the launcher's own windows share beside the session file: the display name the player
// chose and whether their Last.fm account is linked, each held for one wallet address. Both come
// from the service, so they live in memory only and the main window asks for them again at start.
// Every name write takes the next revision, so an answer that was asked for before a newer write
// can be told apart and dropped.
class LauncherFacts {
public:
    struct Lastfm {
        bool linked = false;
        std::string user;
    };
    struct Snapshot {
        std::string name;
        std::uint64_t name_revision = 0;
        std::optional<Lastfm> lastfm;
    };

    // What is known for `address`; nothing is known for any other address.
    Snapshot for_address(const std::string& address) const;

    // False, and nothing written, when `since` is given and a newer write came after it.
    bool set_name(const std::string& address, std::string name, std::optional<std::uint64_t> since);
    void set_lastfm(const std::string& address, Lastfm);
    // A sign-out or another player: nothing of the last one may show.
    void forget_all_but(const std::string& address);

private:
    mutable std::mutex m_lock;
    std::string m_name_address;
    std::string m_name;
    std::uint64_t m_name_revision = 0;
    std::string m_lastfm_address;
    Lastfm m_lastfm;
};

} // namespace vomlar

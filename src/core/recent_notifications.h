#pragma once

#include <map>
#include <mutex>
#include <string>

namespace vomlar {

inline constexpr double k_notification_gap_ms = 60000;

// When each friend last had a desktop notification, so a chatty friend raises at most one a
// minute. The lock is held only to read and update the map.
class RecentNotifications {
public:
    // Takes the friend's turn when the last one is a minute old or more; false when too soon.
    bool take_turn(const std::string& friend_address, double now_ms)
    {
        std::lock_guard guard(m_lock);
        auto it = m_last_shown_ms.find(friend_address);
        // A clock set back counts as a minute gone rather than a friend silenced for good.
        if (it != m_last_shown_ms.end() && now_ms >= it->second && now_ms - it->second < k_notification_gap_ms)
            return false;
        m_last_shown_ms[friend_address] = now_ms;
        return true;
    }
    // Gives the turn back when the notification could not be shown after all.
    void give_back(const std::string& friend_address, double taken_at_ms)
    {
        std::lock_guard guard(m_lock);
        auto it = m_last_shown_ms.find(friend_address);
        if (it != m_last_shown_ms.end() && it->second == taken_at_ms)
            m_last_shown_ms.erase(it);
    }

private:
    std::mutex m_lock;
    std::map<std::string, double> m_last_shown_ms;
};

} // namespace vomlar

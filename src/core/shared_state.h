#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vomlar {

// The label of the game window the player is in; empty until a game window is focused.
// The lock is held only to copy or replace, never across a window operation.
class ActiveGame {
public:
    std::string get() const
    {
        std::lock_guard guard(m_lock);
        return m_label;
    }
    void set(std::string label)
    {
        std::lock_guard guard(m_lock);
        m_label = std::move(label);
    }

private:
    mutable std::mutex m_lock;
    std::string m_label;
};

// The room code each running game with rooms last reported, by game key.
class Rooms {
public:
    std::map<std::string, std::string> copy() const
    {
        std::lock_guard guard(m_lock);
        return m_codes;
    }
    void store(const std::string& key, std::string code)
    {
        std::lock_guard guard(m_lock);
        m_codes[key] = std::move(code);
    }
    void remove(const std::string& key)
    {
        std::lock_guard guard(m_lock);
        m_codes.erase(key);
    }

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_codes;
};

inline constexpr std::string_view k_game_label_prefix = "game-";

// A game window's label is "game-" followed by the game key.
inline bool is_game_label(std::string_view label)
{
    return label.size() >= k_game_label_prefix.size()
        && label.substr(0, k_game_label_prefix.size()) == k_game_label_prefix;
}

inline std::string game_key_of(std::string_view label) { return std::string(label.substr(k_game_label_prefix.size())); }

} // namespace vomlar

#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vomlar {

// Milliseconds since 1970-01-01 UTC, or nothing when the clock reads earlier.
using WallClock = std::function<std::optional<double>()>;
std::optional<double> system_clock_ms();

// Sessions with less than this left are treated as gone.
inline constexpr double k_session_expiry_margin_ms = 600000;

// The per-user files in the data folder: "settings.json", "session.json" and the results waiting
// for the service, "results.json". Reads never fail (a missing or damaged file reads as the
// default); writes are compact JSON with keys in ascending byte order, written to a temporary file,
// synced, renamed into place and the folder synced, so neither a crash nor a power cut leaves a
// torn or vanished file. Settings writes are serialised, so two writers of different keys never
// lose each other's value.
class StateFiles {
public:
    // `data_folder` empty means the platform gave no data folder.
    explicit StateFiles(std::optional<std::filesystem::path> data_folder, WallClock clock = system_clock_ms);

    nlohmann::json read_settings() const;
    // Nothing on success, else "No data folder" or the system's description of the failure.
    std::optional<std::string> write_setting(const std::string& key, const nlohmann::json& value);

    // {"address", "career", "token"} while more than ten minutes remain, else nothing.
    std::optional<nlohmann::json> read_session() const;
    std::optional<std::string> set_session(
        const std::string& token, const std::string& address, const std::string& career, double expires_at);
    void clear_session();

    // {"fullscreen": bool, "remix": bool}, each false unless stored as a boolean.
    nlohmann::json get_settings() const;

    const std::optional<std::filesystem::path>& data_folder() const { return m_data_folder; }

    // Any other file of the data folder, by name; nothing when missing or not JSON.
    std::optional<nlohmann::json> read_json(const std::string& name) const;
    std::optional<std::string> write_json(const std::string& name, const nlohmann::json& value, mode_t mode);

private:
    std::optional<std::string> write_file(const std::string& name, const std::string& text, mode_t mode);

    std::optional<std::filesystem::path> m_data_folder;
    WallClock m_clock;
    std::mutex m_settings_lock;
};

// Serialises compactly with keys in ascending byte order; non-finite numbers become null and
// whole doubles keep their ".0".
std::string compact_json(const nlohmann::json&);

} // namespace vomlar

#include "core/state_files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace vomlar {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<double> system_clock_ms()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return std::nullopt;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    auto seconds = ns / 1000000000;
    auto sub_ns = ns % 1000000000;
    return static_cast<double>(seconds) * 1000.0 + static_cast<double>(sub_ns) / 1000000.0;
}

std::string compact_json(const json& value)
{
    // nlohmann's object is an ordered std::map (byte order) and writes NaN/inf as null.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

StateFiles::StateFiles(std::optional<fs::path> data_folder, WallClock clock)
    : m_data_folder(std::move(data_folder))
    , m_clock(std::move(clock))
{
}

namespace {

std::optional<json> read_json_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    // The parser rejects text that is not UTF-8.
    json value = json::parse(text.str(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::string system_error_text(int error) { return std::system_category().message(error); }

} // namespace

json StateFiles::read_settings() const
{
    if (!m_data_folder)
        return json::object();
    auto value = read_json_file(*m_data_folder / "settings.json");
    if (!value || !value->is_object())
        return json::object();
    return *value;
}

std::optional<std::string> StateFiles::write_file(const std::string& name, const std::string& text, mode_t mode)
{
    if (!m_data_folder)
        return "No data folder";
    std::error_code ec;
    fs::create_directories(*m_data_folder, ec);
    if (ec)
        return ec.message();

    static std::atomic<unsigned> counter { 0 };
    fs::path target = *m_data_folder / name;
    fs::path temporary
        = *m_data_folder / ("." + name + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp");

    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return system_error_text(errno);
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return system_error_text(error);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return system_error_text(error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return system_error_text(error);
    }
    return std::nullopt;
}

std::optional<std::string> StateFiles::write_setting(const std::string& key, const json& value)
{
    if (!m_data_folder)
        return "No data folder";
    std::lock_guard guard(m_settings_lock);
    json settings = read_settings();
    settings[key] = value;
    return write_file("settings.json", compact_json(settings), 0666);
}

std::optional<json> StateFiles::read_session() const
{
    if (!m_data_folder)
        return std::nullopt;
    auto value = read_json_file(*m_data_folder / "session.json");
    if (!value)
        return std::nullopt;
    auto now = m_clock();
    if (!now)
        return std::nullopt;
    if (!value->is_object())
        return std::nullopt;
    auto expires = value->find("expiresAt");
    if (expires == value->end() || !expires->is_number())
        return std::nullopt;
    if (*now > expires->get<double>() - k_session_expiry_margin_ms)
        return std::nullopt;
    auto token = value->find("token");
    auto address = value->find("address");
    if (token == value->end() || !token->is_string() || address == value->end() || !address->is_string())
        return std::nullopt;
    auto career = value->find("career");
    return json { { "address", *address }, { "career", career == value->end() ? json(nullptr) : *career },
        { "token", *token } };
}

std::optional<std::string> StateFiles::set_session(
    const std::string& token, const std::string& address, const std::string& career, double expires_at)
{
    json session { { "address", address }, { "career", career }, { "expiresAt", expires_at }, { "token", token } };
    // The file holds a bearer token: readable by its owner only.
    return write_file("session.json", compact_json(session), 0600);
}

void StateFiles::clear_session()
{
    if (!m_data_folder)
        return;
    std::error_code ignored;
    fs::remove(*m_data_folder / "session.json", ignored);
}

json StateFiles::get_settings() const
{
    json stored = read_settings();
    auto flag = [&](const char* key) {
        auto it = stored.find(key);
        return it != stored.end() && it->is_boolean() && it->get<bool>();
    };
    return json { { "fullscreen", flag("fullscreen") }, { "remix", flag("remix") } };
}

} // namespace vomlar

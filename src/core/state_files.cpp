/*
 * Reads and writes the launcher's JSON files in the data folder. Every read goes through
 * read_json_file, which turns a missing, unreadable or unparseable file into nothing, and the
 * callers then check the shape of what they got. Every write goes through write_file, which fills
 * a temporary file and renames it over the target, so a reader meets either the old text or the
 * new one. Without a data folder, reads give their defaults and writes return an error text.
 */
#include "core/state_files.h"

#include "core/language.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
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
    // Whole seconds and the rest are converted apart, because a nanosecond count of today's size
    // is beyond what a double holds exactly. With 1700000000123456789 ns the sum is 1700000000000
    // + 123.456789.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    auto seconds = ns / 1000000000;
    auto sub_ns = ns % 1000000000;
    return static_cast<double>(seconds) * 1000.0 + static_cast<double>(sub_ns) / 1000000.0;
}

// Bytes that are not UTF-8 are written as the replacement character; the default handler would
// throw instead.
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

// A file holding just "null" or "[]" is valid JSON and comes back as a value, so callers must
// still check the type. An empty file does not parse and gives nothing.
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
    // With exceptions switched off in the call above, a syntax error shows only as a discarded
    // value.
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

std::string system_error_text(int error) { return std::system_category().message(error); }

// A rename or removal reaches the disk only with its folder's entry: without this, a power cut
// soon after can bring the old file back, or none.
void sync_folder(const fs::path& folder)
{
    // Failures are ignored here: the rename or removal has already taken effect, so there is
    // nothing left to undo.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Temporary files are named "." + name + "." + writer's process id + "." + count + ".tmp".
std::string temporary_name(const std::string& name, unsigned count)
{
    // For example ".session.json.4711.0.tmp". The process id keeps two processes apart, the count
    // two writes of one process.
    return "." + name + "." + std::to_string(getpid()) + "." + std::to_string(count) + ".tmp";
}

// A writer killed between creating its temporary file and renaming it leaves that file behind,
// and a session's copy holds the bearer token: remove those of writers that are gone. The
// temporary files of live processes, this one included, may be in use.
void remove_dead_writers_files(const fs::path& folder, const std::string& name)
{
    std::string prefix = "." + name + ".";
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string file = it->path().filename().string();
        if (!file.starts_with(prefix) || !file.ends_with(".tmp"))
            continue;
        // For ".session.json.4711.0.tmp" the rest is "4711.0.tmp", and the digits up to the dot
        // are the writer's id.
        std::string rest = file.substr(prefix.size());
        size_t digits = 0;
        // Nine digits always fit a pid_t. A longer number leaves a digit where the dot is
        // expected, and the file is skipped.
        while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 0 || digits >= rest.size() || rest[digits] != '.')
            continue;
        pid_t writer = static_cast<pid_t>(std::stol(rest.substr(0, digits)));
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone means it
        // is gone; a refusal for lack of permission means it lives under another user, so its file
        // stays. Ids of 0 or less would address process groups.
        if (writer <= 0 || writer == getpid() || ::kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

} // namespace

json StateFiles::read_settings() const
{
    if (!m_data_folder)
        return json::object();
    auto value = read_json_file(*m_data_folder / "settings.json");
    // Callers use the result as an object: write_setting's indexing by key would throw on an array
    // or a number.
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

    remove_dead_writers_files(*m_data_folder, name);

    // Shared by all StateFiles objects of the process, so that their temporary names differ too.
    static std::atomic<unsigned> counter { 0 };
    fs::path target = *m_data_folder / name;
    // In the same folder as the target, since a rename cannot cross file systems.
    fs::path temporary = *m_data_folder / temporary_name(name, counter++);

    // The mode applies from creation, less the umask, and the rename carries it over: the target
    // takes the new file's mode, not that of the file it replaces.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return system_error_text(errno);
    size_t written = 0;
    // A write may take only part of the text: if 4096 of 10000 bytes went through, the next round
    // offers the remaining 5904.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Kept before the clean-up calls, which may overwrite errno.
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
    // The text must be on the disk before this step; otherwise a power cut could leave the
    // target's name on a file without its content.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return system_error_text(error);
    }
    sync_folder(*m_data_folder);
    return std::nullopt;
}

std::optional<json> StateFiles::read_json(const std::string& name) const
{
    if (!m_data_folder)
        return std::nullopt;
    return read_json_file(*m_data_folder / name);
}

std::optional<std::string> StateFiles::write_json(const std::string& name, const json& value, mode_t mode)
{
    return write_file(name, compact_json(value), mode);
}

std::optional<std::string> StateFiles::write_setting(const std::string& key, const json& value)
{
    if (!m_data_folder)
        return "No data folder";
    // Held from the read to the end of the write. Otherwise two threads storing different keys
    // could both start from the same old settings, and the later rename would drop the other's
    // key.
    std::lock_guard guard(m_settings_lock);
    json settings = read_settings();
    settings[key] = value;
    return write_file("settings.json", compact_json(settings), 0666);
}

// The result leaves out "expiresAt". Without a clock reading the expiry cannot be judged, so no
// session is returned.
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
    // With "expiresAt" 2000000 the limit is 1400000: a clock at exactly 1400000 still gets the
    // session, one at 1400001 does not.
    if (*now > expires->get<double>() - k_session_expiry_margin_ms)
        return std::nullopt;
    auto token = value->find("token");
    auto address = value->find("address");
    if (token == value->end() || !token->is_string() || address == value->end() || !address->is_string())
        return std::nullopt;
    auto career = value->find("career");
    // A missing career becomes null, so the key is present in every record.
    return json { { "address", *address }, { "career", career == value->end() ? json(nullptr) : *career },
        { "token", *token } };
}

// expires_at is in milliseconds since 1970, the unit of the clock it is compared with. A NaN or
// infinity is written as null, which read_session rejects.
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
    // The token may also sit in a temporary copy left by a writer that died, so removing the main
    // file is not enough.
    remove_dead_writers_files(*m_data_folder, "session.json");
    sync_folder(*m_data_folder);
}

json StateFiles::get_settings() const
{
    json stored = read_settings();
    // Type before value: a stored 1 or "true" is not a boolean and reads as false.
    auto flag = [&](const char* key) {
        auto it = stored.find(key);
        return it != stored.end() && it->is_boolean() && it->get<bool>();
    };
    // Desktop notifications are on until the player turns them off.
    auto notifications = stored.find("notifications");
    // Only a stored boolean false turns this off; a missing key or another type leaves it on.
    bool notify = notifications == stored.end() || !notifications->is_boolean() || notifications->get<bool>();
    // "" follows the system's language; anything unknown (a later version's tag) reads as that.
    return json { { "fullscreen", flag("fullscreen") }, { "language", language_choice(stored) },
        { "notifications", notify }, { "remix", flag("remix") } };
}

} // namespace vomlar

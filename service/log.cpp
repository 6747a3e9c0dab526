/*
 * Builds one JSON object with a UTC timestamp and writes it to standard error under a lock, so
 * lines from different threads don't mix.
 */
#include "log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vomlar {

void log_event(const std::string& level, const std::string& message, nlohmann::json fields)
{
    using namespace std::chrono;
    auto now = system_clock::now();
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::time_t seconds = ms / 1000;
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    nlohmann::json line = { { "ts", stamp }, { "level", level }, { "msg", message } };
    // Fields are set last, so one named "msg" replaces the message.
    for (auto& [key, value] : fields.items())
        line[key] = value;
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace vomlar

// The two per-user files as they may be found on disk: any bytes in "settings.json" and
// "session.json". Reads never fail and give the documented shapes; a settings write keeps every
// other stored key.
// Input: the settings file's bytes, a line holding only "----", the session file's bytes.

#include "fuzz_support.h"

#include "core/language.h"
#include "core/state_files.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace vomlar;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path folder = fs::temp_directory_path() / ("vomlar-fuzz-state-" + std::to_string(::getpid()));
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto cut = input.find("\n----\n");
    std::string_view settings_bytes = input.substr(0, cut);
    std::string_view session_bytes = cut == std::string_view::npos ? std::string_view {} : input.substr(cut + 6);

    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    write_bytes(folder / "settings.json", settings_bytes);
    if (cut != std::string_view::npos)
        write_bytes(folder / "session.json", session_bytes);

    const double now = 1700000000000.0;
    StateFiles state(folder, [now] { return now; });

    json settings = state.read_settings();
    fuzz::check(settings.is_object(), "settings read as something else than an object");
    json stored = json::parse(settings_bytes, nullptr, false);
    if (!stored.is_discarded() && stored.is_object())
        fuzz::check(settings == stored, "stored settings read back different", settings_bytes);
    else
        fuzz::check(settings.empty(), "damaged settings did not read as the default", settings_bytes);

    json flags = state.get_settings();
    fuzz::check(flags.size() == 4 && flags["fullscreen"].is_boolean() && flags["notifications"].is_boolean()
            && flags["remix"].is_boolean() && flags["language"].is_string(),
        "get_settings is not three flags and a language", flags.dump());
    // The language is the stored tag when it is one the launcher offers, else "" (the system's).
    const bool offered = settings.contains("language") && settings["language"].is_string()
        && is_language(settings["language"].get<std::string>());
    fuzz::check(flags["language"] == (offered ? settings["language"] : json("")),
        "the language does not follow the file", flags.dump());
    bool fullscreen_stored = settings.contains("fullscreen") && settings["fullscreen"] == true;
    fuzz::check(flags["fullscreen"] == fullscreen_stored, "the fullscreen flag does not follow the file");
    // Notifications stay on unless the file holds false.
    bool notifications_off = settings.contains("notifications") && settings["notifications"] == false;
    fuzz::check(flags["notifications"] == !notifications_off, "the notifications flag does not follow the file");

    if (auto session = state.read_session()) {
        fuzz::check(
            session->is_object() && session->size() == 3, "a session that is not three fields", session->dump());
        fuzz::check((*session)["address"].is_string() && (*session)["token"].is_string(),
            "a session without address and token texts", session->dump());
        json raw = json::parse(session_bytes, nullptr, false);
        fuzz::check(!raw.is_discarded() && raw.is_object() && raw["expiresAt"].is_number()
                && raw["expiresAt"].get<double>() - k_session_expiry_margin_ms >= now,
            "a session read back without a valid expiry", session_bytes);
    }

    // A write changes one key and keeps every other stored key, as compact sorted JSON.
    fuzz::check(!state.write_setting("fullscreen", true), "a settings write failed");
    json expected = settings;
    expected["fullscreen"] = true;
    std::string written = read_bytes(folder / "settings.json");
    fuzz::check(written == compact_json(expected), "the written settings are not the expected text", written);
    fuzz::check(state.read_settings() == expected, "a settings write lost or changed another key", written);
    fuzz::check(fs::is_regular_file(folder / "settings.json"), "settings are no longer a plain file");

    // Compact JSON reads back as the same value.
    json again = json::parse(compact_json(settings), nullptr, false);
    fuzz::check(!again.is_discarded() && again == settings, "compact JSON does not read back", settings.dump());
    return 0;
}

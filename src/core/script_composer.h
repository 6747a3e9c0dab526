#pragma once

#include "core/catalogue.h"
#include "shell/shell.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vomlar {

struct App;

struct Placeholder {
    std::string_view name; // "{JOIN}"
    std::string value; // a script literal
};

// Replaces every occurrence of each placeholder in one pass over the template, so text that a
// value carries in is never taken for a placeholder itself.
std::string fill_template(std::string_view text, std::span<const Placeholder> placeholders);

// JSON text that is also safe inside a script element and in any script parser: no raw
// U+2028/U+2029, and no "</" that could end an enclosing script tag.
std::string script_json(const nlohmann::json&);

// The player's name as games get it: control characters dropped, white space trimmed, at most
// 32 code points. Empty means no name.
std::string clean_player_name(std::string_view name);

// A template by file name ("frame_bridge.js", "rooms/squadron.js").
using TemplateSource = std::function<std::string_view(std::string_view name)>;
std::string_view compiled_template(std::string_view name);

// What one launch hands its game window.
struct LaunchValues {
    std::optional<std::string> join; // after the entry's join-code rule
    std::optional<std::string> name; // as `play` was given it
    std::string host; // of the play address
    std::optional<nlohmann::json> session; // {"address", "career", "token"} while valid
    std::optional<double> now_ms; // nothing when the clock reads before 1970
    std::vector<std::string> own_origins; // see game_origins
    std::string language = "en"; // the launcher's, as a tag
};

inline constexpr double k_join_window_ms = 120000;

// The page scripts of a new game window, in the order the webview must run them.
std::vector<PageScript> compose_game_scripts(
    const CatalogueEntry&, const LaunchValues&, const TemplateSource& templates = compiled_template);

// The same, reading the stored session and the clock of the running launcher.
std::vector<PageScript> compose_game_scripts(App&, const CatalogueEntry&, const std::optional<std::string>& join,
    const std::optional<std::string>& name, const std::string& host);

// The Remix sign-in watcher; `connect` is true only in the remix window.
enum class RemixConnect { Watch, Connect };
PageScript remix_signin_script(RemixConnect, const TemplateSource& templates = compiled_template);

} // namespace vomlar

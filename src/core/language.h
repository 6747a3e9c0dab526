#pragma once

#include "core/commands.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vomlar {

// The languages the launcher speaks, by their tags; their texts are the page's catalogues,
// "web/locales/<tag>.json", compiled in.
inline constexpr std::string_view k_languages[] = { "en", "es", "pt-BR", "zh-CN", "ar" };

bool is_language(std::string_view tag);

// The player's choice from the settings file: one of `k_languages`, or "" to follow the system.
std::string language_choice(const nlohmann::json& settings);

// The offered language that the desktop's locale names (LC_ALL, then LC_MESSAGES, then LANG, as
// gettext reads them: "pt_BR.UTF-8" gives "pt-BR", "es_MX" gives "es", "zh_TW" gives "zh-CN"),
// or "en". `env` reads a variable; a null answer means unset.
std::string system_language(const std::function<const char*(const char*)>& env);

// The language in use: the choice, else the system's.
std::string language_in_use(const nlohmann::json& settings);

bool is_right_to_left(std::string_view tag);

// One language's texts, English where it lacks a key. `{name}` placeholders are filled by `text`.
class Texts {
public:
    explicit Texts(std::string tag);
    const std::string& tag() const { return m_tag; }
    std::string text(const std::string& key, const std::map<std::string, std::string>& args = {}) const;

private:
    std::string m_tag;
    nlohmann::json m_own;
    nlohmann::json m_english;
};

// `set_language` {language}: "" (the system's) or one of `k_languages`. Kept in the settings file
// and sent to every window as "vomlar://language", so the main window and the overlay switch at once.
Answer command_set_language(App&, const Caller&, Arguments&);

} // namespace vomlar

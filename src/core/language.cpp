/*
 * Decides which language the launcher speaks and supplies its texts. A valid choice in the
 * settings wins; otherwise the locale variables are matched against k_languages, with English as
 * the last resort. Texts loads the catalogue for one tag plus the English one, and looks a key up
 * in that order before filling its placeholders. Changing the language stores the choice first and
 * then tells the open windows.
 */
#include "core/language.h"

#include "core/app.h"
#include "core/assets.h"

#include <algorithm>
#include <cstdlib>

namespace vomlar {

using nlohmann::json;

bool is_language(std::string_view tag)
{
    // The match is exact, including case: "pt-BR" passes and "pt-br" does not.
    return std::find(std::begin(k_languages), std::end(k_languages), tag) != std::end(k_languages);
}

std::string language_choice(const json& settings)
{
    auto it = settings.find("language");
    if (it == settings.end() || !it->is_string() || !is_language(it->get<std::string>()))
        return "";
    return it->get<std::string>();
}

namespace {

std::string lower(std::string text)
{
    // Taking unsigned char matters: std::tolower has undefined behaviour for negative values other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "pt_BR.UTF-8@euro" → the offered tag it names, or "" for none.
std::string offered_for_locale(std::string locale)
{
    // "pt_BR.UTF-8" is cut to "pt_BR", then turned into "pt-BR" and compared as "pt-br". With no
    // dot or at sign, find_first_of gives npos and the whole string is kept.
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::replace(locale.begin(), locale.end(), '_', '-');
    std::string wanted = lower(locale);
    if (wanted.empty() || wanted == "c" || wanted == "posix")
        return "";
    for (std::string_view tag : k_languages) {
        if (lower(std::string(tag)) == wanted)
            return std::string(tag);
    }
    // Only reached without a full match, so an exact regional tag beats a shared primary language.
    // "es_MX" is reduced to "es" and finds "es"; where several tags share a primary part, the
    // first in k_languages wins.
    std::string primary = wanted.substr(0, wanted.find('-'));
    for (std::string_view tag : k_languages) {
        std::string own = lower(std::string(tag));
        if (own.substr(0, own.find('-')) == primary)
            return std::string(tag);
    }
    return "";
}

json catalogue(const std::string& tag)
{
    // Parsing is told not to throw. Text that is not valid JSON gives a discarded value, which is
    // not an object, so the catalogue becomes empty and lookups fall through.
    json parsed = json::parse(asset_text("web/locales/" + tag + ".json"), nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

} // namespace

std::string system_language(const std::function<const char*(const char*)>& env)
{
    // The first variable that is set decides, as it does for every other program on the desktop;
    // LANGUAGE's list is gettext's own and is not read here.
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = env(name);
        // A variable that is set but empty counts as unset. One that names a language not offered
        // still ends the search: LC_ALL=fr_FR with LANG=es_ES gives "en".
        if (value && *value) {
            std::string tag = offered_for_locale(value);
            return tag.empty() ? "en" : tag;
        }
    }
    return "en";
}

std::string language_in_use(const json& settings)
{
    std::string choice = language_choice(settings);
    if (!choice.empty())
        return choice;
    return system_language([](const char* name) { return std::getenv(name); });
}

bool is_right_to_left(std::string_view tag) { return tag == "ar"; }

// The members are initialised in the order they are declared, so m_tag is already settled when the
// catalogues are loaded from it. An unknown tag becomes "en".
Texts::Texts(std::string tag)
    : m_tag(is_language(tag) ? std::move(tag) : "en")
    , m_own(catalogue(m_tag))
    , m_english(m_tag == "en" ? m_own : catalogue("en"))
{
}

std::string Texts::text(const std::string& key, const std::map<std::string, std::string>& args) const
{
    auto pick = [&](const json& from) -> const json* {
        auto it = from.find(key);
        return it != from.end() && it->is_string() ? &*it : nullptr;
    };
    const json* found = pick(m_own);
    if (!found)
        found = pick(m_english);
    // A key found in neither catalogue is returned as its own text.
    std::string out = found ? found->get<std::string>() : key;
    // A doubled apostrophe is MessageFormat's way of writing one; undone before any value goes in.
    for (auto at = out.find("''"); at != std::string::npos; at = out.find("''", at + 1))
        out.erase(at, 1);
    // The native texts use plain {name} placeholders only (no plural or select forms).
    for (const auto& [name, value] : args) {
        const std::string mark = "{" + name + "}";
        // The search resumes after the inserted value, so a value that contains its own
        // placeholder cannot make this loop run forever.
        for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size()))
            out.replace(at, mark.size(), value);
    }
    return out;
}

Answer command_set_language(App& app, const Caller&, Arguments& args)
{
    std::string language = args.text("language");
    if (args.failed())
        return {};
    if (!language.empty() && !is_language(language))
        return Answer::fail("Unknown language: " + language);
    // Written before the windows are told, so a failed write leaves them in the language they had.
    if (auto error = app.state.write_setting("language", language))
        return Answer::fail(*error);
    for (const char* label : { "main", "overlay" })
        if (app.shell.has_window(label))
            app.shell.emit_to(label, "vomlar://language", language);
    return Answer::ok();
}

} // namespace vomlar

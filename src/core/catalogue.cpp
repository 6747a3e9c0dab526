/*
 * Holds the table of games the launcher can start and answers questions about its entries. The
 * table is built at first use, when script paths are swapped for the text of the compiled-in
 * assets, and is then shared by every lookup. From an entry come its play address, its icon and
 * the rule that decides which join codes it takes.
 */
#include "core/catalogue.h"

#include "core/assets.h"
#include "core/rooms.h"

#include <algorithm>
#include <vector>

namespace vomlar {

namespace {

struct Flags {
    bool hands_session = false;
    bool has_rooms = false;
    bool on_remix = false;
};

struct Texts {
    std::string_view pad, adapter, name_key, room, site_script;
};

// Turns the asset paths in texts into the scripts themselves. name_key is passed through unchanged
// because it is a storage key, not a path.
CatalogueEntry entry(std::string_view key, std::string_view name, std::string_view role, std::string_view path,
    Texts texts = {}, Flags flags = {})
{
    // An empty path means no script and skips the lookup. A path that names no asset also gives an
    // empty view, so a misspelt one looks just like a game without that script.
    auto script = [](std::string_view asset) { return asset.empty() ? asset : asset_text(asset); };
    return { key, name, role, path, script(texts.pad), script(texts.adapter), texts.name_key, script(texts.room),
        script(texts.site_script), flags.hands_session, flags.has_rooms, flags.on_remix };
}

std::vector<CatalogueEntry> build_catalogue()
{
    // Designated initialisers must follow the order of the fields in Texts and Flags, so name_key
    // comes before room.
    return {
        entry("gravepit", "GRAVEPIT", "maker_web", "/play", {}, { .hands_session = true }),
        entry("mars", "Mars Roadster Rush", "sandbox", "/play/feeaa3c0-f0f2-4377-ad2d-5340fc6248b6",
            { .pad = "scripts/pads/mars.json" }),
        entry("terra", "Terra Rift", "sandbox", "/play/5428f01c-f212-466d-bf5b-648dd23d0849"),
        entry("mirelund", "Mirelund", "maker_web", "/mirelund/", {}, { .has_rooms = true }),
        entry("smallfries", "Small Fries", "remix", "/g/small-fries",
            { .room = "scripts/rooms/smallfries.js", .site_script = "scripts/small_fries_score.js" },
            { .has_rooms = true, .on_remix = true }),
        entry("squadron", "Squadron", "remix", "/g/squadron", { .room = "scripts/rooms/squadron.js" },
            { .has_rooms = true, .on_remix = true }),
        entry("scrapyard", "Scrapyard Shutdown", "studio", "/scrapyard/game.html",
            { .adapter = "scripts/adapters/scrapyard.js" }),
        entry("lastrun", "Last Run", "studio", "/lastrun/", { .adapter = "scripts/adapters/lastrun.js" }),
        entry("apostate", "Apostate Verity", "itch", "/html/16452931/index.html"),
        entry("moonbase", "Apollo FTW Moonbase", "moonbase", "/", { .site_script = "scripts/moonbase.js" }),
        entry("cambria", "Cambria", "cambria", "/play/?world=0"),
        entry("tanuki", "Tanuki Sunset", "itch", "/html/1756009/WebGL/index.html",
            { .site_script = "scripts/tanuki.js" }),
        entry("smashroyale", "Super Smash Royale", "smash", "/index.html",
            { .name_key = "smash-royale.username.v1", .room = "scripts/rooms/smashroyale.js" }, { .has_rooms = true }),
    };
}

bool is_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

std::span<const CatalogueEntry> catalogue()
{
    // Built once: the texts are views of compiled-in assets and never change.
    static const std::vector<CatalogueEntry> table = build_catalogue();
    return table;
}

// The pointer stays valid until the program exits, since the table is static and not changed after
// it is built. An unknown key gives null.
const CatalogueEntry* find_game(std::string_view key)
{
    auto games = catalogue();
    auto it = std::find_if(games.begin(), games.end(), [&](const CatalogueEntry& e) { return e.key == key; });
    return it == games.end() ? nullptr : &*it;
}

std::string play_address(const Deployment& deployment, const CatalogueEntry& entry)
{
    return deployment.https_address(std::string(entry.site_role), std::string(entry.play_path));
}

std::string_view game_icon(const CatalogueEntry& entry)
{
    return asset_text("icons/" + std::string(entry.key) + ".png");
}

bool is_match_code(std::string_view code)
{
    // "AB12CD" passes; "ab12cd" fails on its lower-case letters and "AB12C" on its length.
    return code.size() == 6 && std::all_of(code.begin(), code.end(), is_upper_or_digit);
}

// A code that does not fit is dropped silently, not reported. gravepit hands over the session and
// so takes match codes, mirelund takes room codes, and mars has neither flag, so any code for it
// is dropped.
std::optional<std::string> accepted_join_code(const CatalogueEntry& entry, const std::optional<std::string>& code)
{
    if (!code)
        return std::nullopt;
    // Tested before has_rooms, so an entry with both flags would follow the match code rule.
    if (entry.hands_session)
        return is_match_code(*code) ? code : std::nullopt;
    if (entry.has_rooms)
        return is_valid_room_code(*code) ? code : std::nullopt;
    return std::nullopt;
}

} // namespace vomlar

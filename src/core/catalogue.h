#pragma once

#include "core/deployment.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vomlar {

// One game the launcher can start. Script texts are compiled-in assets; an empty view means
// the entry has no such script.
struct CatalogueEntry {
    std::string_view key;
    std::string_view name;
    // The play address is the deployment's host for `site_role` followed by `play_path`.
    std::string_view site_role;
    std::string_view play_path;
    std::string_view pad; // buttons map (JSON) for the button-map mapper
    std::string_view adapter; // adapter record (script literal) for the adapter mapper
    std::string_view name_key; // local-storage key of the game's own player name
    std::string_view room; // room predicate (Remix games) or whole room script
    std::string_view site_script;
    bool hands_session = false;
    bool has_rooms = false;
    bool on_remix = false;
};

// The thirteen games, in table order.
std::span<const CatalogueEntry> catalogue();

// The entry whose key equals `key` byte for byte.
const CatalogueEntry* find_game(std::string_view key);

std::string play_address(const Deployment&, const CatalogueEntry&);

// The game's 128 x 128 PNG icon; empty when none is compiled in.
std::string_view game_icon(const CatalogueEntry&);

// The join code `play` keeps for this game, or nothing when the entry's rule drops it.
std::optional<std::string> accepted_join_code(const CatalogueEntry&, const std::optional<std::string>& code);

// Six characters, each A-Z or 0-9: a flagship match code.
bool is_match_code(std::string_view code);

} // namespace vomlar

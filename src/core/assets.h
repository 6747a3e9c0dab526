#pragma once

#include <cstddef>
#include <string_view>

namespace vomlar {

// A file compiled into the launcher. Paths are relative to the staged tree:
// "web/index.html", "scripts/frame_bridge.js", "config.json".
struct Asset {
    std::string_view path;
    std::string_view bytes;
};

const Asset* find_asset(std::string_view path);

// The asset's bytes, or an empty view when there is no such asset.
std::string_view asset_text(std::string_view path);

} // namespace vomlar

/*
 * Finds compiled-in files by exact path with a linear scan of the asset table; a missing path
 * gives a null pointer or an empty view.
 */
#include "core/assets.h"

namespace vomlar {

extern const Asset k_assets[];
extern const size_t k_asset_count;

const Asset* find_asset(std::string_view path)
{
    for (size_t i = 0; i < k_asset_count; ++i) {
        if (k_assets[i].path == path)
            return &k_assets[i];
    }
    return nullptr;
}

std::string_view asset_text(std::string_view path)
{
    const Asset* asset = find_asset(path);
    return asset ? asset->bytes : std::string_view {};
}

} // namespace vomlar

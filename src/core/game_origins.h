#pragma once

#include "core/catalogue.h"
#include "core/deployment.h"

#include <string>
#include <vector>

namespace vomlar {

// The origins whose documents speak for a game inside its window (results, rooms, the overlay):
// the game's own site, and the sites its page scripts already treat as the game's frames. An
// entry "https://*.host" stands for every subdomain of host. Any other frame in the window (an
// ad, an embed) is someone else's.
std::vector<std::string> game_origins(const Deployment&, const CatalogueEntry&);

} // namespace vomlar

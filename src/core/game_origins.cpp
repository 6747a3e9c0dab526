#include "core/game_origins.h"

namespace vomlar {

std::vector<std::string> game_origins(const Deployment& deployment, const CatalogueEntry& entry)
{
    std::vector<std::string> origins { "https://" + deployment.authority(std::string(entry.site_role)) };
    auto add_site = [&](const char* role, bool with_itself) {
        if (deployment.host(role).empty())
            return;
        std::string authority = deployment.authority(role);
        std::string itself = "https://" + authority;
        if (with_itself && itself != origins.front())
            origins.push_back(itself);
        origins.push_back("https://*." + authority);
    };
    // The Sandbox runs its games in frames on its host and subdomains, where the frame bridge
    // hands over the session.
    if (entry.site_role == "sandbox" || entry.hands_session)
        add_site("sandbox", true);
    // Remix games play in a frame on a subdomain of Remix's games host.
    if (entry.on_remix)
        add_site("remix_games", false);
    return origins;
}

} // namespace vomlar

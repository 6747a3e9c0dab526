#pragma once
// Market, owned assets, web3 names and the social feed, built from upstream sources
// (settings) and checked field by field before anything reaches a page.

#include "settings.h"
#include "upstream/cached_source.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vomlar::upstream {

class MarketData {
public:
    explicit MarketData(const Settings& settings);

    // Every operator of every source; nothing when no source ever answered.
    std::optional<nlohmann::json> roster();
    const nlohmann::json& chains() const { return m_settings.chains; }
    // Operator names held by `address` (lower case), in roster order, each once.
    std::vector<std::string> operator_names(const std::string& address);
    // Who holds an operator of this name (compared without case), if anyone.
    std::vector<std::string> owners_of_operator(const std::string& lower_name);
    // The primary name of `kind` ("eth", "ron", "ud") for the address, empty when none.
    std::string web3_name(const std::string& kind, const std::string& address);
    std::optional<nlohmann::json> owned_assets(const std::string& owner);
    std::optional<nlohmann::json> posts();

private:
    const Settings& m_settings;
    CachedSources m_sources;
};

} // namespace vomlar::upstream

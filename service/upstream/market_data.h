#pragma once
// Market, owned assets, web3 names and the social feed, built from upstream sources
// (settings) and checked field by field before anything reaches a page.

#include "settings.h"
#include "upstream/cached_source.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vomlar::upstream {

class MarketData {
public:
    explicit MarketData(const Settings& settings);

    using Json = std::shared_ptr<const nlohmann::json>;

    // Every operator of every source; null when no source ever answered (Fresh: when any
    // source does not answer now).
    Json roster(Freshness freshness = Freshness::Cached);
    const nlohmann::json& chains() const { return m_settings.chains; }
    // Operator names held by `address` (lower case), in roster order, each once.
    std::vector<std::string> operator_names(const std::string& address, Freshness freshness = Freshness::Cached);
    // Who holds an operator of this name (compared without case), if anyone.
    std::vector<std::string> owners_of_operator(const std::string& lower_name);
    // The primary name of `kind` ("eth", "ron", "ud") for the address, empty when none.
    std::string web3_name(const std::string& kind, const std::string& address, Freshness freshness = Freshness::Cached);
    // Whether `address` holds the name of this kind ("gravepit", "eth", "ron", "ud", "address");
    // nothing when its source has not answered (ever, or now when Fresh), so an outage releases
    // no one's name.
    std::optional<bool> holds(const std::string& kind, const std::string& address, const std::string& name,
        Freshness freshness = Freshness::Cached);
    // Whether a source for names of this kind is set up.
    bool has_source(const std::string& kind) const;
    Json owned_assets(const std::string& owner);
    Json posts();

private:
    // Merged lists are rebuilt only when one of their source answers changed.
    struct Merged {
        std::vector<Json> inputs;
        Json result;
    };
    Json merged(Merged& memo, const std::vector<std::string>& urls,
        const std::function<Json(const std::vector<Json>&)>& build, Freshness freshness = Freshness::Cached);

    // Operator names by owner and owners by lower-case name, rebuilt with the roster.
    struct NameIndex {
        std::map<std::string, std::vector<std::string>> names_by_owner;
        std::map<std::string, std::vector<std::string>> owners_by_name;
    };
    std::shared_ptr<const NameIndex> name_index(Freshness freshness = Freshness::Cached);

    const Settings& m_settings;
    CachedSources m_sources;
    std::mutex m_merge_mutex;
    Merged m_roster, m_posts;
    struct {
        Json roster;
        std::shared_ptr<const NameIndex> index;
    } m_names;
};

} // namespace vomlar::upstream

/*
 * Fetches JSON from the configured sources through m_sources and rebuilds it from an allow-list of
 * typed fields, so a wrongly typed field is absent from the result. The roster and the posts take
 * the same path: merged gathers the answers, merge_lists cleans and deduplicates them, and the
 * result is kept until an input changes. The name index is derived from the roster and shares
 * m_merge_mutex with it. A source that has not answered shows as null or nullopt, which must stay
 * distinct from an empty list.
 */
#include "upstream/market_data.h"

#include "text/visible_text.h"

#include "upstream/http_fetch.h"

#include <algorithm>
#include <optional>
#include <set>

namespace vomlar::upstream {
namespace {

using nlohmann::json;

// The value must be a string, or get throws; max counts bytes, not characters.
std::string clipped(const json& value, size_t max)
{
    // Parsed JSON text is whole UTF-8; only a cut can break it.
    std::string text = value.get<std::string>();
    if (text.size() <= max)
        return text;
    text.resize(max);
    // Never hand a page invalid UTF-8 after a cut in the middle of a character: drop the last
    // character when the cut left it without all of its bytes.
    size_t lead = text.size();
    // Steps back over continuation bytes (10xxxxxx), so that lead ends up one past the last
    // character's first byte.
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return {};
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    // The first byte tells how long the character should be. "aé" is 61 C3 A9; cut to 2 bytes it
    // leaves 61 C3, where lead is 2 and length is 2, so 1 + 2 exceeds 2 and the text shrinks to
    // "a".
    const size_t length = first < 0x80 ? 1 : (first >> 5) == 6 ? 2 : (first >> 4) == 14 ? 3 : 4;
    if (lead - 1 + length > text.size())
        text.resize(lead - 1);
    return text;
}

// Only web addresses become links or pictures on the page; "javascript:" and the like are dropped.
bool is_web_address(const json& value)
{
    if (!value.is_string())
        return false;
    const auto& s = value.get_ref<const std::string&>();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; it is case-sensitive.
    return (s.rfind("https://", 0) == 0 || s.rfind("http://", 0) == 0) && s.size() <= 2048;
}

// A missing or wrongly typed field leaves the key out of the result instead of setting a default,
// so later code has to check with contains.
void copy_text(const json& from, json& to, const char* key, size_t max = 200)
{
    if (from.contains(key) && from[key].is_string())
        to[key] = clipped(from[key], max);
}

void copy_number(const json& from, json& to, const char* key)
{
    if (from.contains(key) && from[key].is_number())
        to[key] = from[key];
}

void copy_address(const json& from, json& to, const char* key)
{
    if (from.contains(key) && is_web_address(from[key]))
        to[key] = from[key];
}

// Sources may answer with a bare array or with an object that holds the array under key. Another
// shape gives an empty list, so that source still counts as having answered.
json list_in(const json& answer, const char* key)
{
    if (answer.is_array())
        return answer;
    if (answer.is_object() && answer.contains(key) && answer[key].is_array())
        return answer[key];
    return json::array();
}

// Fields not named here are dropped, so a new upstream field reaches callers only after it is
// added to this list.
json clean_operator(const json& in)
{
    json out = json::object();
    copy_text(in, out, "chain", 40);
    copy_number(in, out, "tokenId");
    copy_number(in, out, "mintedAt");
    copy_text(in, out, "name", 100);
    copy_number(in, out, "rank");
    copy_number(in, out, "prestige");
    copy_number(in, out, "grits");
    copy_number(in, out, "secondsPlayed");
    copy_text(in, out, "owner", 42);
    if (in.contains("listing") && in["listing"].is_object()) {
        json listing = json::object();
        copy_number(in["listing"], listing, "eth");
        copy_text(in["listing"], listing, "currency", 16);
        copy_number(in["listing"], listing, "usd");
        copy_address(in["listing"], listing, "url");
        // A listing without a numeric eth price is left out as a whole, even when its other fields
        // are valid.
        if (listing.contains("eth"))
            out["listing"] = listing;
    }
    return out;
}

json clean_post(const json& in)
{
    json out = json::object();
    copy_address(in, out, "url");
    json author = json::object();
    if (in.contains("author") && in["author"].is_object()) {
        copy_text(in["author"], author, "name", 100);
        copy_text(in["author"], author, "handle", 100);
        copy_address(in["author"], author, "avatar");
    }
    // Set even when empty, so each cleaned post has an author object.
    out["author"] = author;
    copy_text(in, out, "network", 40);
    copy_text(in, out, "app", 60);
    copy_number(in, out, "at");
    copy_text(in, out, "text", 4000);
    copy_address(in, out, "image");
    return out;
}

// Replaces each occurrence, searching from the start every time. The loop ends because url_encode
// escapes braces, so an inserted value cannot contain a placeholder such as "{address}" again.
std::string with(std::string pattern, const std::string& placeholder, const std::string& value)
{
    for (size_t at; (at = pattern.find(placeholder)) != std::string::npos;)
        pattern.replace(at, placeholder.size(), url_encode(value));
    return pattern;
}

std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The objects that the answers list under `field`, cleaned and each kept once by its key (an
// empty key drops the item). Nothing when no source answered at all.
template <class Clean, class Key>
std::optional<json> merge_lists(
    const std::vector<MarketData::Json>& answers, const char* field, Clean clean, Key key_of)
{
    json out = json::array();
    // The first item with a given key wins, so the order of the sources decides which copy of a
    // duplicate is kept.
    std::set<std::string> seen;
    bool any = false;
    for (const auto& answer : answers) {
        if (!answer)
            continue;
        // Set before the items are read: a source that answers with an empty list leads to an
        // empty array, not to nullopt.
        any = true;
        for (const auto& item : list_in(*answer, field)) {
            if (!item.is_object())
                continue;
            json cleaned = clean(item);
            // The key comes from the cleaned item, so a field that failed its check cannot
            // contribute to it; it must also be taken before the item is moved.
            std::string key = key_of(cleaned);
            if (!key.empty() && seen.insert(key).second)
                out.push_back(std::move(cleaned));
        }
    }
    if (!any)
        return std::nullopt;
    return out;
}

} // namespace

// Holds a reference to the settings, so they must outlive this object.
MarketData::MarketData(const Settings& settings)
    : m_settings(settings)
    , m_sources(std::chrono::seconds(settings.cache_seconds), settings.upstream_timeout_seconds)
{
}

// Runs build while m_merge_mutex is held, so build must not call roster, posts or name_index,
// which lock the same mutex.
MarketData::Json MarketData::merged(Merged& memo, const std::vector<std::string>& urls,
    const std::function<Json(const std::vector<Json>&)>& build, Freshness freshness)
{
    std::vector<Json> inputs;
    for (const auto& url : urls) {
        // The sources are asked before the lock is taken, so a slow one does not hold up callers
        // that need just the merged result. With Cached, a null answer stays in the list and
        // merge_lists skips it.
        inputs.push_back(m_sources.get(url, freshness));
        if (freshness == Freshness::Fresh && !inputs.back())
            return nullptr;
    }
    std::lock_guard lock(m_merge_mutex);
    // The inputs are compared as pointers, not by content, which keeps the check cheap. A null
    // result is not treated as remembered, so build runs again next time.
    if (!memo.result || memo.inputs != inputs) {
        memo.result = build(inputs);
        memo.inputs = std::move(inputs);
    }
    return memo.result;
}

MarketData::Json MarketData::roster(Freshness freshness)
{
    // No sources set up means an empty roster, not null, because null stands for an outage.
    if (m_settings.operator_sources.empty())
        return std::make_shared<const json>(json::array());
    return merged(
        m_roster, m_settings.operator_sources,
        [](const std::vector<Json>& answers) -> Json {
            // The key joins chain and token: tokenId 7 without a chain gets the same key as
            // tokenId 7 that names the default chain, so the two count as one operator.
            auto roster = merge_lists(answers, "roster", clean_operator, [](const json& op) {
                return op.value("chain", std::string("robinhood")) + ":" + op.value("tokenId", json(nullptr)).dump();
            });
            return roster ? std::make_shared<const json>(std::move(*roster)) : nullptr;
        },
        freshness);
}

std::shared_ptr<const MarketData::NameIndex> MarketData::name_index(Freshness freshness)
{
    // This has to finish before the lock below, because merged takes the same non-recursive mutex.
    auto list = roster(freshness);
    if (!list && freshness == Freshness::Fresh)
        return nullptr;
    std::lock_guard lock(m_merge_mutex);
    // The index belongs to one roster object; a different roster pointer means it must be rebuilt.
    if (m_names.index && m_names.roster == list)
        return m_names.index;
    auto index = std::make_shared<NameIndex>();
    // With Cached, a null roster still produces an index, an empty one; owners_of_operator relies
    // on getting a non-null pointer.
    if (list) {
        for (const auto& op : *list) {
            // clean_operator copies these two fields only when they are strings, so the reads
            // below cannot throw.
            if (!op.contains("owner") || !op.contains("name"))
                continue;
            auto owner = lower(op["owner"].get<std::string>());
            auto name = op["name"].get<std::string>();
            // A name that could pass for another is nobody's name here: left out, not cleaned.
            if (name.empty() || text::has_invisible(name))
                continue;
            // Names keep their spelling here, while the other map is keyed in lower case: if two
            // owners hold "Ash" and "ash", both are listed under "ash". The linear searches drop
            // duplicates and keep roster order.
            auto& names = index->names_by_owner[owner];
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
            auto& owners = index->owners_by_name[lower(name)];
            if (std::find(owners.begin(), owners.end(), owner) == owners.end())
                owners.push_back(owner);
        }
    }
    m_names = { list, index };
    return index;
}

std::vector<std::string> MarketData::operator_names(const std::string& address, Freshness freshness)
{
    auto index = name_index(freshness);
    if (!index)
        return {};
    auto found = index->names_by_owner.find(address);
    return found == index->names_by_owner.end() ? std::vector<std::string> {} : found->second;
}

std::vector<std::string> MarketData::owners_of_operator(const std::string& lower_name)
{
    auto index = name_index();
    auto found = index->owners_by_name.find(lower_name);
    return found == index->owners_by_name.end() ? std::vector<std::string> {} : found->second;
}

std::optional<bool> MarketData::holds(
    const std::string& kind, const std::string& address, const std::string& name, Freshness freshness)
{
    if (kind == "address")
        return name == address;
    if (kind == "gravepit") {
        auto index = name_index(freshness);
        // In an outage the cached index is empty rather than null, so the roster is checked as
        // well. Otherwise a missing roster would read as "does not hold the name".
        if (!index || !roster())
            return std::nullopt;
        auto found = index->names_by_owner.find(address);
        return found != index->names_by_owner.end()
            && std::find(found->second.begin(), found->second.end(), name) != found->second.end();
    }
    // web3_name returns an empty string both for an outage and for an address without a name, so
    // the source is asked here first. Null becomes nullopt; after that, an empty name simply
    // compares as not held.
    auto found = m_settings.name_resolvers.find(kind);
    if (found == m_settings.name_resolvers.end())
        return std::nullopt;
    // The fresh answer, once fetched, is in the cache, so the name is read from there.
    if (!m_sources.get(with(found->second, "{address}", address), freshness))
        return std::nullopt;
    return web3_name(kind, address) == name;
}

std::string MarketData::web3_name(const std::string& kind, const std::string& address, Freshness freshness)
{
    auto found = m_settings.name_resolvers.find(kind);
    if (found == m_settings.name_resolvers.end())
        return {};
    auto answer = m_sources.get(with(found->second, "{address}", address), freshness);
    if (!answer || !answer->is_object())
        return {};
    auto found_name = answer->find("name");
    if (found_name == answer->end() || !found_name->is_string())
        return {};
    std::string name = found_name->get<std::string>();
    // An unsuitable name is refused outright, not repaired, because a repaired one could equal
    // somebody else's name.
    if (name.size() > 253 || name.find_first_of(" \t\r\n<>\"'") != std::string::npos || text::has_invisible(name))
        return {};
    auto ends_with = [&](const std::string& tail) {
        // The strict size comparison requires something before the ending: "a.eth" passes and
        // ".eth" alone does not.
        return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    // A resolver that answers with a name of another kind is not trusted for this one.
    if (kind == "eth" && !ends_with(".eth"))
        return {};
    if (kind == "ron" && !ends_with(".ron"))
        return {};
    // This kind has no single ending, so it is checked by exclusion: a dot is required and the
    // endings of the other two kinds are refused.
    if (kind == "ud" && (name.find('.') == std::string::npos || ends_with(".eth") || ends_with(".ron")))
        return {};
    return name;
}

bool MarketData::has_source(const std::string& kind) const
{
    if (kind == "gravepit")
        return !m_settings.operator_sources.empty();
    return m_settings.name_resolvers.count(kind) != 0;
}

// The list is rebuilt from the source's answer on each call and not memoized, as it differs per
// owner. Null means the source gave no answer; items without a valid url are skipped.
MarketData::Json MarketData::owned_assets(const std::string& owner)
{
    if (m_settings.props_source.empty())
        return std::make_shared<const json>(json::array());
    auto answer = m_sources.get(with(m_settings.props_source, "{owner}", owner));
    if (!answer)
        return nullptr;
    json out = json::array();
    for (const auto& item : list_in(*answer, "owned")) {
        if (!item.is_object() || !item.contains("url") || !is_web_address(item["url"]))
            continue;
        json asset = json::object();
        asset["url"] = item["url"];
        copy_address(item, asset, "image");
        copy_text(item, asset, "name", 100);
        // The id keeps the type the source used, so a long id sent as a string is not forced into
        // a number.
        if (item.contains("tokenId") && (item["tokenId"].is_string() || item["tokenId"].is_number()))
            asset["tokenId"] = item["tokenId"].is_string() ? json(clipped(item["tokenId"], 80)) : item["tokenId"];
        out.push_back(std::move(asset));
    }
    return std::make_shared<const json>(std::move(out));
}

MarketData::Json MarketData::posts()
{
    if (m_settings.social_sources.empty())
        return std::make_shared<const json>(json::array());
    return merged(m_posts, m_settings.social_sources, [](const std::vector<Json>& answers) -> Json {
        // The url is the key, so a post without a valid web address has an empty key and is
        // dropped.
        auto posts = merge_lists(answers, "posts", clean_post,
            [](const json& post) { return post.contains("url") ? post["url"].get<std::string>() : std::string {}; });
        if (!posts)
            return nullptr;
        json& all = *posts;
        // Newest first. A post without a time counts as 0 and sinks to the end, and posts with
        // equal times keep the order of their sources.
        std::stable_sort(all.begin(), all.end(),
            [](const json& a, const json& b) { return a.value("at", 0.0) > b.value("at", 0.0); });
        // Has to follow the sort, so that the 100 posts kept are the newest across all sources.
        if (all.size() > 100)
            all.erase(all.begin() + 100, all.end());
        return std::make_shared<const json>(std::move(all));
    });
}

} // namespace vomlar::upstream

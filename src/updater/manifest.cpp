/*
 * Turns a manifest body into one of three answers: an error, an offer newer than `running`, or
 * neither. The shape checks come before the version comparison, so a malformed manifest is
 * reported as unusable even when it names nothing newer.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

namespace vomlar {

namespace {

ManifestAnswer refuse(std::string why) { return { std::move(why), std::nullopt }; }

bool optional_text(const nlohmann::json& object, const char* key)
{
    return !object.contains(key) || object[key].is_string() || object[key].is_null();
}

} // namespace

ManifestAnswer read_manifest(
    std::string_view body, const std::vector<std::string>& platform_keys, const SemanticVersion& running)
{
    if (body.size() > k_max_manifest_bytes)
        return refuse("manifest too large");
    // The last argument turns exceptions off; a syntax error gives a discarded value instead.
    nlohmann::json manifest = nlohmann::json::parse(body, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return refuse("manifest is not a JSON object");
    if (!manifest.contains("version") || !manifest["version"].is_string())
        return refuse("manifest has no version text");
    auto version = parse_version(manifest["version"].get<std::string>());
    if (!version)
        return refuse("manifest version does not parse");
    if (!optional_text(manifest, "notes") || !optional_text(manifest, "pub_date"))
        return refuse("manifest notes or date are not texts");

    // Points into `manifest` and copies nothing. Once "platforms" is present, a "url" and
    // "signature" at the top level are ignored, even when no platform key matches.
    const nlohmann::json* entry = nullptr;
    if (manifest.contains("platforms")) {
        const auto& platforms = manifest["platforms"];
        if (!platforms.is_object())
            return refuse("manifest platforms is not an object");
        for (const auto& key : platform_keys) {
            if (platforms.contains(key)) {
                entry = &platforms[key];
                break;
            }
        }
        if (!entry)
            return refuse("manifest has no package for this platform");
    } else {
        entry = &manifest;
    }
    if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature")
        || !(*entry)["signature"].is_string())
        return refuse("manifest package has no url and signature texts");

    // A manifest that is not newer gives an empty answer, which is usable() but holds no offer.
    if (compare_versions(*version, running) <= 0)
        return {};
    return { {},
        UpdateOffer { version->text(), (*entry)["url"].get<std::string>(), (*entry)["signature"].get<std::string>() } };
}

} // namespace vomlar

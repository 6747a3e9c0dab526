// What the self-updater reads from the network before anything is installed: the manifest, the
// versions in it, and the minisign signature of a package.
// Input: manifest body \n====\n signature text \n====\n signed bytes.

#include "fuzz_support.h"

#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/version.h"

using namespace vomlar;

namespace {

// A throwaway key made for these seeds; its secret half was not kept.
constexpr const char* k_public_key = "untrusted comment: minisign public key 408042A764C0886\n"
                                     "RWSGCEx2KgQIBATsk8hV4jNbng5UtjyfsR/B4NhKR825aX/1kKUXtMiW\n";
// The one message that may verify under the fixed key; the signature check near the end compares
// the input's third piece with it.
constexpr std::string_view k_signed_message = "vomlar update package";

// Cuts at the first count - 1 marks, so later marks stay inside the last piece. Missing pieces are
// padded with empty views, which keeps indexing up to count - 1 valid: "a" split for three gives
// "a", "", "". The views point into the input and must not outlive it.
std::vector<std::string_view> split(std::string_view input, std::string_view mark, size_t count)
{
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        auto at = input.find(mark);
        if (at == std::string_view::npos)
            break;
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + mark.size());
    }
    parts.push_back(input);
    parts.resize(count);
    return parts;
}

// Text that is no version is simply skipped. Otherwise the version is written out and parsed
// again, and must compare equal and give the same text; the input itself may be spelled
// differently from that text.
void check_version(std::string_view text)
{
    auto version = parse_version(text);
    if (!version)
        return;
    auto again = parse_version(version->text());
    fuzz::check(again.has_value(), "a version's text does not parse", version->text());
    fuzz::check(compare_versions(*version, *again) == 0 && again->text() == version->text(),
        "a version does not read back the same", text);
    fuzz::check(compare_versions(*version, *version) == 0, "a version differs from itself", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto key = parse_minisign_key(k_public_key);
    static const auto running = parse_version("0.7.3");
    // Both optionals are dereferenced below, so this check has to come first.
    fuzz::check(key && running, "the fixed key or version does not parse");

    auto parts = split(std::string_view(reinterpret_cast<const char*>(data), size), "\n====\n", 3);
    std::string_view body = parts[0], signature = parts[1], message = parts[2];

    ManifestAnswer answer = read_manifest(body, { "linux-x86_64", "linux" }, *running);
    fuzz::check(answer.usable() || !answer.offer, "a refused manifest made an offer");
    if (answer.offer) {
        auto offered = parse_version(answer.offer->version);
        fuzz::check(offered.has_value(), "an offered version does not parse", answer.offer->version);
        fuzz::check(compare_versions(*offered, *running) > 0, "an offer that is not newer", answer.offer->version);
        // This parse throws on bad JSON, so an offer made from an unparsable body also ends the
        // run.
        auto manifest = nlohmann::json::parse(body);
        // The exact platform wins over the plain "linux" entry; without "platforms" the top-level
        // object is itself the package entry.
        const auto& entry = manifest.contains("platforms")
            ? (manifest["platforms"].contains("linux-x86_64") ? manifest["platforms"]["linux-x86_64"]
                                                              : manifest["platforms"]["linux"])
            : manifest;
        fuzz::check(entry["url"] == answer.offer->url && entry["signature"] == answer.offer->signature,
            "an offer that is not the manifest's package", body);
    }

    check_version(body);
    check_version(signature);
    if (auto a = parse_version(body), b = parse_version(signature); a && b) {
        // Reduces a comparison to -1, 0 or 1, so only the direction is compared and not the size:
        // results of 5 and -2 still count as opposite.
        auto sign = [](int n) { return (n > 0) - (n < 0); };
        fuzz::check(
            sign(compare_versions(*a, *b)) == -sign(compare_versions(*b, *a)), "version order is not antisymmetric");
    }

    // No signature verifies bytes other than those the key's owner signed.
    auto failure = verify_minisign(*key, signature, message);
    // One-sided on purpose: a refusal is accepted for any message, even the signed one, while
    // success demands exactly those bytes.
    fuzz::check(failure.has_value() || message == k_signed_message, "a signature verified other bytes", message);
    fuzz::check(!failure || !failure->empty(), "a refusal without a reason");
    (void)parse_minisign_key(signature);
    (void)parse_minisign_key(body);
    return 0;
}

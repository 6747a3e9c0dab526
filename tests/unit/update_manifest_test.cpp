/*
 * Runs update manifests, as JSON text, through read_manifest and checks which of three results
 * comes back: an unusable answer, a usable answer with no offer, or an offer with version, url and
 * signature. The manifests come in two shapes, one with a package per platform key and one with a
 * single package at the top level. The first test holds the running version and platform fixed and
 * varies only the body; the second varies the list of platform keys.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

using namespace vomlar;

namespace {

const std::vector<std::string> keys { "linux-x86_64" };

// The dereference needs text that parse_version accepts, so keep a full three-part version here.
ManifestAnswer read(const std::string& body) { return read_manifest(body, keys, *parse_version("0.7.3")); }

} // namespace

TEST(UpdateManifest, OffersOnlyANewerVersionForThisPlatform)
{
    struct Case {
        const char* name;
        std::string body;
        // Separate from the offer: a manifest naming the running version 0.7.3 is usable and yet
        // offers nothing.
        bool usable;
        const char* offered_version; // nullptr: no offer
        const char* url = nullptr;
    };
    // JSON members without their braces, so a case can splice them into the top level or into a
    // platform entry.
    const std::string pkg = R"("url":"https://u.test/p.tar.gz","signature":"c2ln")";
    // The offered version is the canonical text, so "v0.8.0" is expected as "0.8.0". A release
    // candidate ranks below its release, which is why 0.7.3-rc.1 gives no offer to a running
    // 0.7.3. The huge case is well-formed JSON with a newer version, so only its 100000 characters
    // of notes can get it refused.
    const Case cases[] = {
        { "platform form",
            R"({"version":"0.7.4","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{)" + pkg
                + "}}}",
            true, "0.7.4", "https://u.test/p.tar.gz" },
        { "single package form", R"({"version":"v0.8.0",)" + pkg + "}", true, "0.8.0", "https://u.test/p.tar.gz" },
        { "other platforms only", R"({"version":"0.7.4","platforms":{"darwin-x86_64":{)" + pkg + "}}}", false,
            nullptr },
        { "same version", R"({"version":"0.7.3",)" + pkg + "}", true, nullptr },
        { "older version", R"({"version":"0.7.2",)" + pkg + "}", true, nullptr },
        { "pre-release of the running version", R"({"version":"0.7.3-rc.1",)" + pkg + "}", true, nullptr },
        { "version a number", R"({"version":7,)" + pkg + "}", false, nullptr },
        { "version missing", "{" + pkg + "}", false, nullptr },
        { "version does not parse", R"({"version":"latest",)" + pkg + "}", false, nullptr },
        { "version climbs folders", R"({"version":"1.0.0-../../x",)" + pkg + "}", false, nullptr },
        { "url a number", R"({"version":"0.7.4","url":5,"signature":"c2ln"})", false, nullptr },
        { "signature missing", R"({"version":"0.7.4","url":"https://u.test/p"})", false, nullptr },
        { "platforms a list", R"({"version":"0.7.4","platforms":[]})", false, nullptr },
        { "platform entry a text", R"({"version":"0.7.4","platforms":{"linux-x86_64":"x"}})", false, nullptr },
        { "notes an object", R"({"version":"0.7.4","notes":{},)" + pkg + "}", false, nullptr },
        { "not an object", R"(["0.7.4"])", false, nullptr },
        { "not JSON", "<html>", false, nullptr },
        { "empty", "", false, nullptr },
        { "huge", R"({"version":"0.7.4","notes":")" + std::string(100000, 'x') + "\"," + pkg + "}", false, nullptr },
    };
    for (const auto& c : cases) {
        ManifestAnswer answer = read(c.body);
        EXPECT_EQ(answer.usable(), c.usable) << c.name << ": " << answer.error;
        EXPECT_EQ(answer.offer.has_value(), c.offered_version != nullptr) << c.name;
        // EXPECT does not stop the test, so an offer that is wrongly missing or wrongly present
        // still reaches this point. Both sides must exist before they are compared.
        if (answer.offer && c.offered_version) {
            EXPECT_EQ(answer.offer->version, c.offered_version) << c.name;
            EXPECT_EQ(answer.offer->url, c.url) << c.name;
            EXPECT_EQ(answer.offer->signature, "c2ln") << c.name;
        }
    }
}

TEST(UpdateManifest, TriesPlatformKeysInOrder)
{
    std::string body
        = R"({"version":"1.0.0","platforms":{"linux-aarch64":{"url":"https://u.test/arm","signature":"a"},)"
          R"("linux-x86_64":{"url":"https://u.test/x86","signature":"b"}}})";
    // Both keys have an entry in the body, so the first key in this list decides: the arm package
    // is expected, not the x86 one.
    auto answer = read_manifest(body, { "linux-aarch64", "linux-x86_64" }, *parse_version("0.7.3"));
    ASSERT_TRUE(answer.offer);
    EXPECT_EQ(answer.offer->url, "https://u.test/arm");
}

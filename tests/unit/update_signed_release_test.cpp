/*
 * Checks the step that ties an offered update to what its signer vouched for. check_minisign and
 * signed_trusted_comment hand out the trusted comment of a signature that holds,
 * read_signed_release splits such a comment into version and platform, and refuse_signed_release
 * compares it with the offer, the running version and the accepted platforms. The first two tests
 * use plain comment strings; the last one uses real signature files.
 */
#include "updater/minisign.h"
#include "updater/signed_release.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace vomlar;

namespace {

std::string fixture(const std::string& name)
{
    // Read as binary so the signed bytes stay unchanged. A missing file gives an empty string,
    // which then fails in the key parser or the verification.
    std::ifstream in(std::string(VOMLAR_UNIT_FIXTURES) + "/minisign/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(UpdateSignedRelease, InstallsOnlyWhatTheSignatureVouchesFor)
{
    const auto running = *parse_version("0.7.3");
    const std::vector<std::string> here = { "linux-x86_64" };
    struct Case {
        const char* name;
        const char* comment;
        const char* offered;
        bool installs;
    };
    // The signed comment must name the offered version exactly, be newer than 0.7.3 and name a
    // platform in the list. An offer of 99.0.0 is refused when the comment says 0.7.2, so an
    // inflated offer cannot bring in an old release. Builds +b1 and +b2 rank as equal in
    // compare_versions, so their refusal needs a comparison that includes the build part.
    const Case cases[] = {
        { "good", "vomlar 0.7.4 linux-x86_64", "0.7.4", true },
        { "good pre-release", "vomlar 0.8.0-beta.1 linux-x86_64", "0.8.0-beta.1", true },
        { "an old release offered as a new one", "vomlar 0.7.2 linux-x86_64", "99.0.0", false },
        { "a newer release offered as another", "vomlar 0.7.5 linux-x86_64", "0.7.4", false },
        { "another build of the offered version", "vomlar 0.7.4+b2 linux-x86_64", "0.7.4+b1", false },
        { "older than the running version", "vomlar 0.7.2 linux-x86_64", "0.7.2", false },
        { "the running version", "vomlar 0.7.3 linux-x86_64", "0.7.3", false },
        { "the running version's pre-release", "vomlar 0.7.3-rc.1 linux-x86_64", "0.7.3-rc.1", false },
        { "another platform", "vomlar 0.7.4 linux-aarch64", "0.7.4", false },
        { "another system", "vomlar 0.7.4 darwin-x86_64", "0.7.4", false },
        { "minisign's default comment", "timestamp:1765000000\tfile:vomlar-0.7.4-linux-x86_64.tar.gz", "0.7.4", false },
        { "no platform", "vomlar 0.7.4", "0.7.4", false },
        { "another signer's form", "gravepit 0.7.4 linux-x86_64", "0.7.4", false },
        { "a version that does not parse", "vomlar 0.7 linux-x86_64", "0.7.4", false },
        { "extra words", "vomlar 0.7.4 linux-x86_64 latest", "0.7.4", false },
        { "two spaces", "vomlar  0.7.4 linux-x86_64", "0.7.4", false },
        { "empty", "", "0.7.4", false },
        { "an offered version that does not parse", "vomlar 0.7.4 linux-x86_64", "new", false },
    };
    for (const auto& c : cases) {
        auto refusal = refuse_signed_release(c.comment, c.offered, running, here);
        // A refusal carries its reason as text, and an empty result means the release may be
        // installed. The reason is read only when there is one.
        EXPECT_EQ(!refusal, c.installs) << c.name << (refusal ? ": " + *refusal : std::string());
    }
}

TEST(UpdateSignedRelease, ReadsTheVersionAndPlatform)
{
    auto release = read_signed_release("vomlar v1.2.3-rc.1+7 linux-x86_64");
    ASSERT_TRUE(release);
    // The leading v is dropped, while the pre-release and build parts are kept.
    EXPECT_EQ(release->version.text(), "1.2.3-rc.1+7");
    EXPECT_EQ(release->platform, "linux-x86_64");
    // The trailing space leaves an empty platform, which is refused like a missing one.
    EXPECT_FALSE(read_signed_release("vomlar 1.2.3 "));
}

TEST(UpdateSignedRelease, TheCommentComesOnlyFromASignatureThatHolds)
{
    const auto key = *parse_minisign_key(fixture("signer.pub"));
    const std::string message = fixture("message.txt");
    const std::string signature = fixture("prehashed.minisig");

    auto whole = check_minisign(key, signature, message);
    EXPECT_FALSE(whole.error);
    EXPECT_EQ(whole.trusted_comment, "file:message.txt prehashed");
    // Takes no message: the comment has its own signature, which covers the file signature and the
    // comment text. That lets the release be judged before its bytes are fetched.
    auto before_download = signed_trusted_comment(key, signature);
    EXPECT_FALSE(before_download.error);
    EXPECT_EQ(before_download.trusted_comment, "file:message.txt prehashed");

    // A comment rewritten to name another release no longer verifies, with or without the bytes.
    std::string forged = signature;
    // Both texts are 26 characters long, so the rest of the file keeps its position and only the
    // comment differs. If the fixture's comment changes, find returns npos and replace throws.
    forged.replace(forged.find("file:message.txt prehashed"), 26, "vomlar 99.0.0 linux-x86_64");
    auto forged_whole = check_minisign(key, forged, message);
    EXPECT_TRUE(forged_whole.error);
    // A failed check must leave the comment empty, so a caller that overlooks the error still gets
    // no release name from it.
    EXPECT_EQ(forged_whole.trusted_comment, "");
    auto forged_early = signed_trusted_comment(key, forged);
    EXPECT_TRUE(forged_early.error);
    EXPECT_EQ(forged_early.trusted_comment, "");
    // Another signer's signature is refused before any download.
    EXPECT_TRUE(signed_trusted_comment(key, fixture("other-key.minisig")).error);
    // The bytes still count once downloaded.
    EXPECT_TRUE(check_minisign(key, signature, message + "x").error);
}

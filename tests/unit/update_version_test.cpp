/*
 * Checks which strings parse_version accepts, the canonical text it gives back, and the order
 * compare_versions puts versions in. The comparison test dereferences parse results directly, so
 * it relies on the parsing that the first test covers.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

using namespace vomlar;

TEST(UpdateVersion, ParsesOnlySemanticVersions)
{
    struct Case {
        const char* text;
        const char* canonical; // nullptr: refused
    };
    // One leading v is dropped, a second is refused. Only the first hyphen starts the pre-release,
    // so rc-1 is a single identifier. Numbers with a leading zero are refused, in the pre-release
    // too, and so is a number too large to store.
    const Case cases[] = {
        { "0.7.3", "0.7.3" },
        { "v0.7.4", "0.7.4" },
        { "1.2.3-beta.1+build.5", "1.2.3-beta.1+build.5" },
        { "10.20.30-rc-1", "10.20.30-rc-1" },
        { "", nullptr },
        { "1.2", nullptr },
        { "1.2.3.4", nullptr },
        { "01.2.3", nullptr },
        { "1.2.3-", nullptr },
        { "1.2.3-beta..1", nullptr },
        { "1.2.3-01", nullptr },
        { "1.2.3+", nullptr },
        { "1.2.3-beta/../x", nullptr },
        { "1.2.x", nullptr },
        { " 1.2.3", nullptr },
        { "-1.2.3", nullptr },
        { "99999999999999999999999.0.0", nullptr },
        { "vv1.2.3", nullptr },
    };
    for (const auto& c : cases) {
        auto v = parse_version(c.text);
        if (c.canonical) {
            // Must be ASSERT, because the next line dereferences the result.
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(v->text(), c.canonical);
        } else {
            EXPECT_FALSE(v) << c.text;
        }
    }
}

TEST(UpdateVersion, ComparesByPrecedence)
{
    // Each is older than the next.
    const char* ordered[] = { "0.7.3-alpha", "0.7.3-alpha.1", "0.7.3-alpha.beta", "0.7.3-beta", "0.7.3-beta.2",
        "0.7.3-beta.11", "0.7.3-rc.1", "0.7.3", "0.7.4", "0.7.10", "0.8.0", "1.0.0", "10.0.0" };
    const size_t n = std::size(ordered);
    // Compares all 169 pairs, in both directions and each version with itself. Numeric parts must
    // compare as numbers: as text, beta.11 would sort before beta.2 and 0.7.10 before 0.7.4.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            int c = compare_versions(*parse_version(ordered[i]), *parse_version(ordered[j]));
            EXPECT_EQ(c < 0, i < j) << ordered[i] << " vs " << ordered[j];
            EXPECT_EQ(c == 0, i == j) << ordered[i] << " vs " << ordered[j];
        }
    }
    // Build metadata has no effect on precedence, so versions with different text can compare as
    // equal.
    EXPECT_EQ(compare_versions(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), 0);
}

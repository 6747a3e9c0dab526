/*
 * Checks how parse_url splits an address into parts and which addresses it refuses, then how form
 * text is encoded, decoded and searched for a named value. Absent and empty are kept apart
 * throughout: a missing query or value is an empty optional, while one that is present but blank
 * is an empty string.
 */
#include "core/url.h"

#include <gtest/gtest.h>

using namespace vomlar;

namespace {

TEST(Url, ParsesTheAddressesTheLauncherMeets)
{
    // Scheme and host come back in lower case, and a missing path becomes "/". User info, the
    // fragment and the brackets of an IPv6 host are left out, while an explicit port 80 is kept.
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        int port; // 0: none
        const char* path;
        const char* query; // nullptr: none
    } cases[] = {
        { "https://www.last.fm/api/auth?api_key=k&cb=x", "https", "www.last.fm", 0, "/api/auth", "api_key=k&cb=x" },
        { "HTTPS://Maker.Test:8443", "https", "maker.test", 8443, "/", nullptr },
        { "vomlar-app://localhost/index.html#top", "vomlar-app", "localhost", 0, "/index.html", nullptr },
        { "https://user:pw@host.test/p?", "https", "host.test", 0, "/p", "" },
        { "http://[::1]:80/x", "http", "::1", 80, "/x", nullptr },
    };
    for (auto& c : cases) {
        auto url = parse_url(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port.value_or(0), c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query.has_value(), c.query != nullptr) << c.text;
        if (c.query) {
            EXPECT_EQ(*url->query, c.query);
        }
    }
    // Browsers read a backslash as a slash, so they would go to evil.test where a parser that
    // splits at the @ sees maker.test. Refusing such text rules out that disagreement. Port 99999
    // is above the 65535 limit.
    for (const char* bad :
        { "", "example.test/path", "https://", "https://host:99999/", "https://host:8a/", "https://a b/", "1http://x/",
            "mailto:a@b", "https://a:b:443/", "https://\xA2::1]:443/", "https://evil.test\\@maker.test/",
            "https://evil.test\\.maker.test/", "https://[[x]]:1/", "https://[maker.test]/" })
        EXPECT_FALSE(parse_url(bad)) << bad;
}

TEST(Url, FormEncodingRoundTripsAndDecodesLikeBrowsers)
{
    EXPECT_EQ(form_encode("ab_CD-12"), "ab_CD-12");
    EXPECT_EQ(form_encode("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(form_decode("a+b%26c%3dd%2F%C3%A9"), "a b&c=d/é");
    // A percent sign without two hex digits after it stays as it is.
    EXPECT_EQ(form_decode("100%"), "100%");
    EXPECT_EQ(form_decode("%zz%4"), "%zz%4");
    // The first match wins. Decoding is a single pass, so %2B becomes a plus that is not turned
    // into a space again.
    EXPECT_EQ(query_value("a=1&token=x%2By+z&token=second", "token"), "x+y z");
    // The whole name must match, so "tokens" is passed over; a name without "=" has an empty
    // value.
    EXPECT_EQ(query_value("tokens=1&token", "token"), "");
    EXPECT_EQ(query_value("a=1", "token"), std::nullopt);
}

} // namespace

// Which code points count as invisible, and what stripping keeps.
#include "routes/handoff_message.h"
#include "text/visible_text.h"

#include <gtest/gtest.h>

using namespace vomlar;

TEST(VisibleText, RefusesWhatHidesOrReordersText)
{
    // The hidden characters are written as byte escapes so they can be seen in the source. Some
    // strings are split because a hex escape takes in every hex digit after it: "\xAE" followed
    // directly by "exe" would swallow the first "e".
    const struct {
        const char* what;
        const char* text;
        bool invisible;
    } cases[] = {
        { "plain letters", "kilo.eth", false },
        { "accents and other scripts", "Café Ωμέγα שלום 東京", false },
        { "an emoji", "\xF0\x9F\x8E\xAE", false },
        { "a space", "two words", false },
        { "RLO U+202E",
            "Admin\xE2\x80\xAE"
            "exe.tab",
            true },
        { "LRE U+202A",
            "\xE2\x80\xAA"
            "a",
            true },
        { "RLI U+2067", "a\xE2\x81\xA7", true },
        { "PDI U+2069", "a\xE2\x81\xA9", true },
        { "LRM U+200E", "a\xE2\x80\x8E", true },
        { "ALM U+061C", "a\xD8\x9C", true },
        { "zero-width space U+200B", "a\xE2\x80\x8B", true },
        { "ZWNJ U+200C", "a\xE2\x80\x8C", true },
        { "ZWJ U+200D", "a\xE2\x80\x8D", true },
        { "word joiner U+2060", "a\xE2\x81\xA0", true },
        { "BOM U+FEFF",
            "\xEF\xBB\xBF"
            "a",
            true },
        { "soft hyphen U+00AD",
            "a\xC2\xAD"
            "b",
            true },
        { "a control", "a\x07", true },
        { "a line feed", "a\nb", true },
        { "DEL", "a\x7F", true },
        { "C1 control U+0085", "a\xC2\x85", true },
        { "hangul filler U+3164", "\xE3\x85\xA4", true },
        { "hangul choseong filler U+115F", "\xE1\x85\x9F", true },
        { "hangul jungseong filler U+1160", "\xE1\x85\xA0", true },
        { "halfwidth hangul filler U+FFA0", "\xEF\xBE\xA0", true },
        { "private use U+E000", "\xEE\x80\x80", true },
        { "unassigned U+2FFFD", "\xF0\xAF\xBF\xBD", true },
        { "a tag character U+E0041", "\xF3\xA0\x81\x81", true },
        { "bytes that are not UTF-8", "a\xFF", true },
    };
    // Bytes that cannot be decoded count as invisible as well, so a caller needs no separate UTF-8
    // check to refuse them.
    for (const auto& c : cases)
        EXPECT_EQ(text::has_invisible(c.text), c.invisible) << c.what;
}

TEST(VisibleText, StrippingKeepsTheTextAndEmojiSequences)
{
    using text::LineBreaks;
    // Both the direction override in the middle and the zero-width space at the end go, and the
    // text on either side closes up.
    EXPECT_EQ(text::without_invisible("Admin\xE2\x80\xAE"
                                      "exe.tab\xE2\x80\x8B",
                  LineBreaks::Keep),
        "Adminexe.tab");
    // Keep spares only the line feed: the carriage return and the tab are still removed. Drop
    // removes the line feed too and puts no space in its place, so the two words run together.
    EXPECT_EQ(text::without_invisible("one\r\ntwo\t", LineBreaks::Keep), "one\ntwo");
    EXPECT_EQ(text::without_invisible("one\r\ntwo", LineBreaks::Drop), "onetwo");
    // Man ZWJ woman ZWJ girl, and woman (skin tone) ZWJ laptop: the joiners stay.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // The skin tone stands between the woman and the joiner, so looking only for a base emoji
    // right before the joiner would wrongly drop it.
    const std::string coder = "\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB";
    EXPECT_EQ(text::without_invisible(family, LineBreaks::Keep), family);
    EXPECT_EQ(text::without_invisible(coder, LineBreaks::Keep), coder);
    // Between letters, or trailing after an emoji, a joiner joins nothing.
    EXPECT_EQ(text::without_invisible("a\xE2\x80\x8D"
                                      "b",
                  LineBreaks::Keep),
        "ab");
    // A joiner needs an emoji on both sides to stay; here nothing follows, so only the man is
    // left.
    EXPECT_EQ(text::without_invisible("\xF0\x9F\x91\xA8\xE2\x80\x8D", LineBreaks::Keep), "\xF0\x9F\x91\xA8");
    // A byte that is not UTF-8 is dropped by itself, and decoding goes on with the next letter.
    EXPECT_EQ(text::without_invisible("a\xFF"
                                      "b",
                  LineBreaks::Keep),
        "ab");
}

// EIP-55 carries a checksum in the case of the letters, taken from the Keccak-256 hash of the
// lower-case address. The inputs are all lower case, so the capitals have to come from that hash.
TEST(SigninMessage, ChecksumAddressesAndTimes)
{
    // The test vectors of EIP-55.
    EXPECT_EQ(routes::checksum_address("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"),
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
    EXPECT_EQ(routes::checksum_address("0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359"),
        "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359");
    EXPECT_EQ(routes::checksum_address("0xdbf03b407c01e7cd3cbea99509d93f8dddc8c6fb"),
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB");
    // Times are milliseconds since 1970 in UTC, and the three decimals are written even when they
    // are zero.
    EXPECT_EQ(routes::rfc3339(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(routes::rfc3339(1797593400123), "2026-12-18T11:30:00.123Z");
}

// A wallet signs the exact bytes of this text, so a changed space, line break or line order would
// make a different message.
TEST(SigninMessage, TheStandardLinesInOrder)
{
    // The values show up in derived forms: the address gets its checksum capitals, and the connect
    // code 0123-4567 is the first eight characters of the request id. The two times are 300000 ms
    // apart, hence 11:30 and 11:35.
    routes::SigninMessage m { "gravepit.example", "https://gravepit.example/wallet",
        "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", "0123456789abcdef0123456789abcdef",
        "a1b2c3d4e5f60718293a4b5c6d7e8f90", 1797593400000, 1797593700000 };
    // The blank lines around the statement belong to the format, and no line break follows the
    // request id.
    EXPECT_EQ(routes::signin_message(m),
        "gravepit.example wants you to sign in with your Ethereum account:\n"
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\n"
        "\n"
        "Sign in to VOMLAR with connect code 0123-4567. This costs no gas and approves no transaction.\n"
        "\n"
        "URI: https://gravepit.example/wallet\n"
        "Version: 1\n"
        "Chain ID: 1\n"
        "Nonce: a1b2c3d4e5f60718293a4b5c6d7e8f90\n"
        "Issued At: 2026-12-18T11:30:00.000Z\n"
        "Expiration Time: 2026-12-18T11:35:00.000Z\n"
        "Request ID: 0123456789abcdef0123456789abcdef");
}

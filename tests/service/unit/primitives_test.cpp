/*
 * Checks small building blocks on their own: hashing, signer recovery, session tokens, base64url,
 * Last.fm signing, rate limiting, sealed text and UTF-8 counting. Where a result has to match an
 * outside scheme it is compared with a fixed value. Tokens, encodings and sealed text are instead
 * passed through both directions, and then refused after one thing is changed, such as the secret
 * or a single character. The cases share no fixture or state, so each can be run or changed alone.
 */
#include "crypto/hashes.h"
#include "crypto/session_token.h"
#include "crypto/signer_recovery.h"
#include "http/rate_limiter.h"
#include "upstream/lastfm_client.h"

#include <gtest/gtest.h>

using namespace vomlar;

TEST(Keccak, MatchesEthereumVectors)
{
    // Ethereum's Keccak-256, not SHA3-256 (which gives a7ffc6f8… for the empty input).
    EXPECT_EQ(
        crypto::to_hex(crypto::keccak256("")), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(
        crypto::to_hex(crypto::keccak256("hello")), "1c8aff950685c2ed4bc3174f3472287b56d9517b9c948127319a09a7a36deac8");
}

TEST(PersonalSign, RecoversTheSigner)
{
    // Made with an independent library (@noble/curves) from a known key.
    const std::string signature = "0x0c56ddc079902c5899956bed92b91ef8de5afc8947a2c4f6e6daca6d9bda6b1014d28b2a8d92e70892"
                                  "de4bc38b48d362da833b66f49b6ef8b2d68a77359e57b21c";
    EXPECT_EQ(crypto::recover_personal_sign("hello vomlar", signature), "0x28fde4db679388007f61b383c511237c81f10ca5");
    // Another message recovers another address; broken signatures recover none.
    EXPECT_NE(crypto::recover_personal_sign("hello vomlaR", signature), "0x28fde4db679388007f61b383c511237c81f10ca5");
    // The full signature is "0x" and 130 hex digits, 65 bytes. Cutting at 130 characters drops the
    // last byte, the recovery id; the next line puts back a value that is not accepted, and the
    // one after has the right length but no hex digits.
    EXPECT_FALSE(crypto::recover_personal_sign("hello vomlar", signature.substr(0, 130)));
    EXPECT_FALSE(crypto::recover_personal_sign("hello vomlar", signature.substr(0, 130) + "1f"));
    EXPECT_FALSE(crypto::recover_personal_sign("hello vomlar", "0x" + std::string(130, 'g')));
}

TEST(SessionToken, ChecksSignatureAndExpiry)
{
    const std::string secret = "unit-secret";
    // The last field is the expiry, on the same clock as the third argument of check_token.
    crypto::Session session { "0xabc", "career-1", 2000 };
    auto token = crypto::issue_token(session, secret);
    auto ok = crypto::check_token(token, secret, 1000);
    EXPECT_EQ(ok.check, crypto::TokenCheck::Valid);
    EXPECT_EQ(ok.session.address, "0xabc");
    EXPECT_EQ(ok.session.career, "career-1");
    // The expiry itself is already too late: a token that ends at 2000 is refused at 2000, not
    // from 2001 on.
    EXPECT_EQ(crypto::check_token(token, secret, 2000).check, crypto::TokenCheck::Expired);
    EXPECT_EQ(crypto::check_token(token, "other", 1000).check, crypto::TokenCheck::BadSignature);
    // A changed token with its shape intact fails on the signature, while one without a dot or
    // with a character outside base64url is reported as malformed.
    EXPECT_EQ(crypto::check_token("x" + token, secret, 1000).check, crypto::TokenCheck::BadSignature);
    EXPECT_EQ(crypto::check_token("no-dot", secret, 1000).check, crypto::TokenCheck::Malformed);
    EXPECT_EQ(crypto::check_token(token + "!", secret, 1000).check, crypto::TokenCheck::Malformed);
}

TEST(Base64Url, RoundTripsEveryLength)
{
    std::string bytes;
    // Lengths 0 to 39 cover each remainder of division by 3, which decides how the last group is
    // encoded.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(crypto::base64url_decode(crypto::base64url_encode(bytes)), bytes);
        // The bytes start with zero and soon pass 127 (i = 4 gives 148), so zero bytes and
        // negative chars are covered too.
        bytes.push_back(static_cast<char>(i * 37));
    }
    // The bits of fb ff split into 62, 63 and 60, which are "-", "_" and "8". The first two are
    // where this alphabet differs from plain base64, and no "=" is added at the end.
    EXPECT_EQ(crypto::base64url_encode("\xfb\xff"), "-_8");
    EXPECT_FALSE(crypto::base64url_decode("ab+/"));
}

TEST(LastfmSignature, SortsParametersAndLeavesOutFormat)
{
    // The map already sorts by name, so the order written here has no effect; "format" is present
    // to show that it does not enter the signature.
    std::map<std::string, std::string> params { { "token", "T" }, { "method", "auth.getSession" }, { "api_key", "K" },
        { "format", "json" } };
    EXPECT_EQ(upstream::lastfm_signature(params, "secret"), "374486dde608b70d490518c08876c5e9");
}

TEST(RateLimiter, AllowsABurstThenLimitsPerKey)
{
    // The second argument is the burst: three calls pass and a fourth right after them is refused,
    // while another key has its own allowance.
    http::RateLimiter limiter(1, 3);
    EXPECT_TRUE(limiter.allow("a"));
    EXPECT_TRUE(limiter.allow("a"));
    EXPECT_TRUE(limiter.allow("a"));
    EXPECT_FALSE(limiter.allow("a"));
    EXPECT_TRUE(limiter.allow("b"));
    // Zero for both values turns the limit off; it does not mean that nothing is allowed.
    http::RateLimiter off(0, 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(off.allow("a"));
}

#include "crypto/sealed_text.h"

TEST(SealedText, OpensOnlyWithTheSameSecretAndPurpose)
{
    auto sealed = crypto::seal("secret", "purpose", "session-key-123");
    EXPECT_EQ(sealed.find("session-key-123"), std::string::npos);
    EXPECT_NE(sealed, crypto::seal("secret", "purpose", "session-key-123")) << "a fresh nonce every time";
    EXPECT_EQ(crypto::unseal("secret", "purpose", sealed), "session-key-123");
    EXPECT_FALSE(crypto::unseal("other", "purpose", sealed));
    EXPECT_FALSE(crypto::unseal("secret", "other", sealed));
    auto changed = sealed;
    // Picks a letter that differs from the one already there; always writing 'A' would sometimes
    // change nothing and the case would fail by chance.
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(crypto::unseal("secret", "purpose", changed));
    // Text that was never sealed must be refused, not handed back as it is.
    EXPECT_FALSE(crypto::unseal("secret", "purpose", "session-key-123"));
}

#include "http/call.h"

TEST(Utf8Length, CountsCharactersAndRefusesEveryMalformedSequence)
{
    // Length is counted in code points, not bytes, so the three bytes of U+20AC count as 1.
    const std::pair<std::string, size_t> valid[] = {
        { "", 0 }, // nothing
        { "tanuki", 6 }, // ASCII
        { "\xc3\xa9t\xc3\xa9", 3 }, // été
        { "\xe2\x82\xac", 1 }, // U+20AC
        { "\xed\x9f\xbf", 1 }, // U+D7FF, just below the surrogates
        { "\xee\x80\x80", 1 }, // U+E000, just above them
        { "\xf0\x90\x80\x80", 1 }, // U+10000
        { "\xf4\x8f\xbf\xbf", 1 }, // U+10FFFF, the last code point
    };
    for (const auto& [text, length] : valid)
        EXPECT_EQ(http::utf8_length(text, "f"), length) << text;

    // Many of these sit right beside a valid case above: ed 9f bf is accepted and ed a0 80 is not,
    // so the second byte has to be checked against the lead byte.
    const std::string broken[] = {
        "\x80", // a continuation byte alone
        "a\xff", "\xfe", // bytes UTF-8 never uses
        "\xc0\xaf", "\xc1\xbf", // overlong forms of one-byte characters
        "\xe0\x80\xaf", "\xe0\x9f\xbf", // overlong three-byte forms
        "\xf0\x80\x80\xaf", "\xf0\x8f\xbf\xbf", // overlong four-byte forms
        "\xed\xa0\x80", "\xed\xbf\xbf", // UTF-16 surrogates
        "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", // above U+10FFFF
        "\xe2\x82", "\xf0\x90\x80", "\xc3", // cut off at the end
        "\xe2\x28\xa1", // a lead byte followed by ASCII
    };
    // PrintToString escapes the bytes, which would be unreadable in a report otherwise.
    for (const auto& text : broken)
        EXPECT_THROW(http::utf8_length(text, "f"), http::ApiError) << testing::PrintToString(text);
}

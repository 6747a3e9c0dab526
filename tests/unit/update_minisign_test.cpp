/*
 * Checks minisign key parsing and signature verification against key, signature and message files
 * on disk. The helpers load those files, wrap them in Base64, or swap single lines, so most bad
 * inputs are a good signature with one part changed. verify_minisign returns an error on refusal
 * and nothing on success, which is why the tests negate its result.
 */
#include "updater/minisign.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sstream>

using namespace vomlar;

namespace {

std::string fixture(const std::string& name)
{
    // Binary mode matters because a signature covers exact bytes, and newline translation would
    // change them. A file that cannot be opened yields an empty string, not an error.
    std::ifstream in(std::string(VOMLAR_UNIT_FIXTURES) + "/minisign/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string base64(const std::string& bytes)
{
    // The length macro counts the terminating NUL as well: five input bytes need eight characters
    // plus one.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    // Drops the NUL that sodium wrote, which would otherwise be part of the string.
    out.pop_back();
    return out;
}

// Counts lines from zero. In a signature file, 1 is the signature, 2 the trusted comment and 3 the
// signature over that comment. Each row is written back with a newline, and an index past the end
// changes no row.
std::string replace_line(std::string text, int index, const std::string& line)
{
    std::istringstream in(text);
    std::string out, row;
    for (int i = 0; std::getline(in, row); ++i)
        out += (i == index ? line : row) + "\n";
    return out;
}

std::string line(const std::string& text, int index)
{
    std::istringstream in(text);
    std::string row;
    for (int i = 0; i <= index; ++i)
        std::getline(in, row);
    return row;
}

} // namespace

TEST(UpdateSignature, ReadsPublicKeysInBothForms)
{
    auto plain = parse_minisign_key(fixture("signer.pub"));
    // The Base64 form wraps the text of the whole key file, comment line included, not just the
    // key line.
    auto encoded = parse_minisign_key(base64(fixture("signer.pub")));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(plain->key, encoded->key);
    EXPECT_EQ(plain->id, encoded->id);

    for (const std::string bad : { std::string(), std::string("RWS6CRvkK4VYtLsAJSujoeSAEkVL5Zd+"), base64("hello"),
             replace_line(fixture("signer.pub"), 1, "RWS6CRvk"), fixture("signer.pub") + "extra line\n" })
        EXPECT_FALSE(parse_minisign_key(bad)) << bad;
}

TEST(UpdateSignature, AcceptsOnlyTheSignersSignatureOfTheseBytes)
{
    const auto key = *parse_minisign_key(fixture("signer.pub"));
    const std::string message = fixture("message.txt");
    const std::string prehashed = fixture("prehashed.minisig");
    const std::string legacy = fixture("legacy.minisig");

    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        bool valid;
    };
    std::string flipped = message;
    // Flips one bit and keeps the length, so only the content can cause the refusal.
    flipped[0] ^= 1;
    // For the three-line case, the search for a newline starts at size minus 2 to skip the one
    // that ends the file. It finds the newline before the last line, and cutting there removes the
    // comment signature.
    const Case cases[] = {
        { "prehashed", prehashed, message, true },
        { "plain", legacy, message, true },
        { "prehashed, Base64", base64(prehashed), message, true },
        { "plain, Base64", base64(legacy), message, true },
        { "other bytes", prehashed, flipped, false },
        { "plain over other bytes", legacy, flipped, false },
        { "truncated bytes", prehashed, message.substr(0, message.size() - 1), false },
        { "another key", fixture("other-key.minisig"), message, false },
        { "trusted comment changed", replace_line(prehashed, 2, "trusted comment: file:other.txt"), message, false },
        { "trusted comment missing", replace_line(prehashed, 2, "untrusted: x"), message, false },
        // Each half is valid on its own; mixed, neither the signature nor the comment holds.
        { "comment signature of the other file", replace_line(prehashed, 3, line(legacy, 3)), message, false },
        { "signature of the other file", replace_line(prehashed, 1, line(legacy, 1)), message, false },
        { "empty", "", message, false },
        { "garbage", "not a signature", message, false },
        { "three lines", prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2)), message, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(!verify_minisign(key, c.signature, c.message), c.valid) << c.name;

    const auto other = *parse_minisign_key(fixture("other.pub"));
    EXPECT_TRUE(verify_minisign(other, prehashed, message));
    // This file fails under the signer's key in the table above but holds under its own, which
    // shows that the refusal there comes from the key and not from a damaged file.
    EXPECT_FALSE(verify_minisign(other, fixture("other-key.minisig"), message));
}

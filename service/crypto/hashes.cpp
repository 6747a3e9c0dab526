/*
 * Converts bytes to hex and unpadded base64url text and back, and wraps OpenSSL and Crypto++ for
 * digests, HMAC, random bytes and comparison. Binary values travel in std::string and
 * std::string_view, measured by size, so zero bytes inside them are ordinary data. Malformed text
 * makes a decoder return nullopt, while a failed OpenSSL digest, HMAC or random call throws
 * std::runtime_error. The functions share no mutable state and need no order of calls.
 */
#include "crypto/hashes.h"

#include <crypto++/keccak.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace vomlar::crypto {

std::string to_hex(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so a byte from 0x80 up cannot give a negative index: 0xAF picks digits 10 and 15,
    // "af".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> from_hex(std::string_view hex)
{
    // An even length also keeps hex[i + 1] in range below. Empty input passes and yields an empty
    // string, not nullopt.
    if (hex.size() % 2)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Returns raw bytes, as many as the algorithm writes: 32 for SHA-256, 16 for MD5, which md5_hex
// turns into 32 characters.
static std::string digest(const EVP_MD* md, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.data(), data.size(), out, &length, md, nullptr))
        throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }

std::string md5_hex(std::string_view data) { return to_hex(digest(EVP_md5(), data)); }

std::string hmac_sha256(std::string_view key, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string keccak256(std::string_view data)
{
    // Keccak with its original padding; SHA3-256 pads differently and gives other digests for the
    // same data.
    CryptoPP::Keccak_256 hash;
    std::string out(hash.DigestSize(), '\0');
    hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()),
        reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    return out;
}

std::string random_bytes(size_t count)
{
    std::string out(count, '\0');
    // Only 1 means success; on anything else the throw keeps the zero-filled string from being
    // returned as random.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random source");
    return out;
}

bool equal_in_constant_time(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp takes one length for both buffers, so sizes must match first; unequal sizes
    // return early.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64url_encode(std::string_view bytes)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8)
            | static_cast<unsigned char>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One left-over byte becomes two characters and two become three, without '='. The byte 0xFF
    // gives indexes 63 and 48, "_w".
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '-')
            return 62;
        if (c == '_')
            return 63;
        return -1;
    };
    // A lone last character carries six bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0)
            return std::nullopt;
        // For "_w" the buffer reaches 0xFF0 with 12 bits; shifting right by 4 yields 0xFF, and the
        // four bits left are not output.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

} // namespace vomlar::crypto

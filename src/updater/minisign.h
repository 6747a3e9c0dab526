#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vomlar {

// A minisign public key: the key id and the Ed25519 key.
struct MinisignKey {
    std::array<unsigned char, 8> id {};
    std::array<unsigned char, 32> key {};
};

// Reads a public key given as the two-line minisign text, or as the Base64 encoding of it.
std::optional<MinisignKey> parse_minisign_key(std::string_view text);

// Checks a minisign signature (the .minisig text, or its Base64 encoding) of `message`: the
// key id, the signature over the message itself ("Ed") or over its BLAKE2b-512 hash ("ED"),
// and the global signature over the trusted comment. Answers nothing when all hold, otherwise
// what failed.
std::optional<std::string> verify_minisign(const MinisignKey&, std::string_view signature, std::string_view message);

// The same check, answering also the trusted comment, which is what the signer vouches for
// beside the bytes.
struct MinisignVerdict {
    std::optional<std::string> error;
    std::string trusted_comment; // only when nothing failed
};
MinisignVerdict check_minisign(const MinisignKey&, std::string_view signature, std::string_view message);

// The trusted comment of a signature by this key, checked against its global signature only:
// what a signature vouches for can be read before the bytes it covers are downloaded.
MinisignVerdict signed_trusted_comment(const MinisignKey&, std::string_view signature);

} // namespace vomlar

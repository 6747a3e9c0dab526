/*
 * Computes which Ethereum address made a signature: the message is wrapped and hashed, the public
 * key is recovered from hash and signature, and the key is hashed down to an address. No expected
 * signer is involved, so a signature over a different message can still yield some address; the
 * result proves something only once compared with the one expected.
 */
#include "crypto/signer_recovery.h"

#include "crypto/hashes.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

namespace vomlar::crypto {
namespace {

secp256k1_context* context()
{
    // Verification-only contexts are safe to share between threads.
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
    return ctx;
}

} // namespace

std::optional<std::string> recover_personal_sign(std::string_view message, std::string_view signature_hex)
{
    if (signature_hex.size() >= 2 && signature_hex[0] == '0' && (signature_hex[1] == 'x' || signature_hex[1] == 'X'))
        signature_hex.remove_prefix(2);
    auto signature = from_hex(signature_hex);
    if (!signature || signature->size() != 65)
        return std::nullopt;
    int v = static_cast<unsigned char>((*signature)[64]);
    // Both conventions for v are accepted: 27 and 28 become 0 and 1, while 0 and 1 stay as they
    // are. A 26 stays 26 and a 29 becomes 2, so both are refused.
    int recovery_id = v >= 27 ? v - 27 : v;
    if (recovery_id < 0 || recovery_id > 1)
        return std::nullopt;

    // The literal is split because \x19 followed directly by E would be read as a longer hex
    // escape. The length is in bytes, not characters.
    std::string prefixed = "\x19"
                           "Ethereum Signed Message:\n"
        + std::to_string(message.size()) + std::string(message);
    std::string hash = keccak256(prefixed);

    secp256k1_ecdsa_recoverable_signature parsed;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(
            context(), &parsed, reinterpret_cast<const unsigned char*>(signature->data()), recovery_id))
        return std::nullopt;
    secp256k1_pubkey key;
    if (!secp256k1_ecdsa_recover(context(), &key, &parsed, reinterpret_cast<const unsigned char*>(hash.data())))
        return std::nullopt;
    unsigned char uncompressed[65];
    size_t length = sizeof uncompressed;
    secp256k1_ec_pubkey_serialize(context(), uncompressed, &length, &key, SECP256K1_EC_UNCOMPRESSED);
    // Skips the leading format byte and hashes the 64 bytes of the two coordinates; the last 20 of
    // the 32 hash bytes are the address.
    std::string key_hash = keccak256(std::string_view(reinterpret_cast<char*>(uncompressed) + 1, 64));
    return "0x" + to_hex(std::string_view(key_hash).substr(12));
}

} // namespace vomlar::crypto

// The wallet sign-in hand-off: hand-off ids and the message built from them, signer recovery of
// any signature over any message, and session tokens.
// Input: first line \n the rest (id or signature, then message). The first 32 bytes are also a private key: a real
// signature made with it over the rest must recover that key's address, and a changed signature must not.

#include "fuzz_support.h"

#include "crypto/hashes.h"
#include "crypto/session_token.h"
#include "crypto/signer_recovery.h"
#include "routes/handoff_message.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

using namespace vomlar;

namespace {

// The rules, stated plainly rather than copied from the code under test.
bool is_lower_hex(std::string_view text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_address(const std::string& text)
{
    return text.size() == 42 && text.starts_with("0x") && is_lower_hex(std::string_view(text).substr(2));
}

bool hex_id_rule(const std::string& id) { return id.size() == 32 && is_lower_hex(id); }

secp256k1_context* signer()
{
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    return ctx;
}

std::string address_of(const secp256k1_pubkey& key)
{
    unsigned char out[65];
    size_t length = sizeof out;
    secp256k1_ec_pubkey_serialize(signer(), out, &length, &key, SECP256K1_EC_UNCOMPRESSED);
    std::string hash = crypto::keccak256(std::string_view(reinterpret_cast<char*>(out) + 1, 64));
    return "0x" + crypto::to_hex(std::string_view(hash).substr(12));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);

    // Hand-off ids and the message the wallet signs.
    auto line = input.find('\n');
    std::string id = input.substr(0, line);
    fuzz::check(routes::is_handoff_id(id) == hex_id_rule(id), "the hand-off id rule disagrees", id);
    if (routes::is_handoff_id(id)) {
        std::string code = routes::connect_code(id);
        fuzz::check(code.size() == 9 && code[4] == '-', "a connect code is not ABCD-EF12", code);
        routes::SigninMessage parts { "vomlar.example", "https://vomlar.example/wallet", "0x" + std::string(40, 'a'),
            id, std::string(32, '0'), 1700000000000, 1700000300000 };
        std::string message = routes::signin_message(parts);
        fuzz::check(message.find(id) != std::string::npos && message.find(code) != std::string::npos,
            "the message does not name the hand-off", message);
    }

    // Any text as a signature: nothing, or a well-formed address.
    std::string signature = input.substr(0, line);
    std::string message = line == std::string::npos ? "" : input.substr(line + 1);
    if (auto who = crypto::recover_personal_sign(message, signature))
        fuzz::check(is_address(*who), "a recovered signer is not an address", *who);

    // A real signature with the input's key recovers that key's address.
    if (size >= 32) {
        const auto* secret = reinterpret_cast<const unsigned char*>(data);
        secp256k1_pubkey key;
        if (secp256k1_ec_seckey_verify(signer(), secret) && secp256k1_ec_pubkey_create(signer(), &key, secret)) {
            std::string signed_text(reinterpret_cast<const char*>(data) + 32, size - 32);
            std::string prefixed = "\x19"
                                   "Ethereum Signed Message:\n"
                + std::to_string(signed_text.size()) + signed_text;
            std::string hash = crypto::keccak256(prefixed);
            secp256k1_ecdsa_recoverable_signature sig;
            fuzz::check(secp256k1_ecdsa_sign_recoverable(signer(), &sig,
                            reinterpret_cast<const unsigned char*>(hash.data()), secret, nullptr, nullptr),
                "signing failed");
            unsigned char compact[65];
            int recovery_id = 0;
            secp256k1_ecdsa_recoverable_signature_serialize_compact(signer(), compact, &recovery_id, &sig);
            compact[64] = static_cast<unsigned char>(27 + recovery_id);
            std::string hex = "0x" + crypto::to_hex(std::string_view(reinterpret_cast<char*>(compact), 65));
            std::string expected = address_of(key);
            auto recovered = crypto::recover_personal_sign(signed_text, hex);
            fuzz::check(recovered && *recovered == expected, "a real signature did not recover its signer", hex);
            // The same signature over other bytes names someone else, or no one.
            auto other = crypto::recover_personal_sign(signed_text + "!", hex);
            fuzz::check(!other || *other != expected, "a signature recovered its signer over other bytes", hex);
        }
    }

    // Hex and Base64url read back what they wrote; tokens check only what was issued.
    fuzz::check(crypto::from_hex(crypto::to_hex(input)) == input, "hex does not read back");
    fuzz::check(crypto::base64url_decode(crypto::base64url_encode(input)) == input, "base64url does not read back");
    const std::string secret = "fuzz-secret";
    // Without the secret no text passes as a token.
    fuzz::check(crypto::check_token(input, secret, 1700000000000).check != crypto::TokenCheck::Valid,
        "a token passed that was never issued", input);
    crypto::Session session { message, signature, 1700000000000 + 1000 };
    if (fuzz::is_utf8(session.address) && fuzz::is_utf8(session.career)) {
        std::string token = crypto::issue_token(session, secret);
        auto back = crypto::check_token(token, secret, 1700000000000);
        fuzz::check(back.check == crypto::TokenCheck::Valid && back.session.address == session.address
                && back.session.career == session.career && back.session.exp == session.exp,
            "an issued token does not check", token);
        fuzz::check(crypto::check_token(token, secret + "x", 1700000000000).check != crypto::TokenCheck::Valid,
            "a token checked with another secret", token);
    }
    return 0;
}

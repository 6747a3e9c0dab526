/*
 * Turns a short string into a printable text that holds all that is needed to open it again except
 * the secret and the purpose. Both directions derive the same key from those two and share one
 * layout: the prefix, then base64url of nonce, ciphertext and tag in that order. Sealing throws
 * when encryption fails, while unsealing returns nothing for a text it cannot open.
 */
#include "crypto/sealed_text.h"

#include "crypto/hashes.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace vomlar::crypto {
namespace {

constexpr size_t kNonce = 12, kTag = 16;
const std::string kPrefix = "v1.";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// HMAC-SHA-256 gives 32 bytes, exactly an AES-256 key. With the purpose in the hashed data, text
// sealed for one purpose does not open under another.
std::string key_for(const std::string& secret, const std::string& purpose)
{
    return hmac_sha256(secret, "vomlar-service seal: " + purpose);
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

} // namespace

std::string seal(const std::string& secret, const std::string& purpose, const std::string& plain)
{
    const std::string key = key_for(secret, purpose);
    // GCM needs a new nonce for each message under one key, so equal texts also seal differently.
    const std::string nonce = random_bytes(kNonce);
    std::string out(plain.size(), '\0');
    std::string tag(kTag, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(ctx.get(), bytes(out), &length, bytes(plain), static_cast<int>(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), bytes(out) + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, bytes(tag)) != 1)
        throw std::runtime_error("sealing failed");
    return kPrefix + base64url_encode(nonce + out + tag);
}

std::optional<std::string> unseal(const std::string& secret, const std::string& purpose, const std::string& sealed)
{
    if (sealed.rfind(kPrefix, 0) != 0)
        return std::nullopt;
    auto raw = base64url_decode(sealed.substr(kPrefix.size()));
    // An empty text seals to 12 + 0 + 16 = 28 bytes, the least accepted here; anything shorter
    // would make the size subtractions below wrap.
    if (!raw || raw->size() < kNonce + kTag)
        return std::nullopt;
    const std::string key = key_for(secret, purpose);
    const std::string nonce = raw->substr(0, kNonce);
    std::string tag = raw->substr(raw->size() - kTag);
    const std::string cipher = raw->substr(kNonce, raw->size() - kNonce - kTag);
    std::string out(cipher.size(), '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    // The tag has to be set before the final step, which compares it; until that succeeds `out`
    // holds unverified text and must not be returned.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(ctx.get(), bytes(out), &length, bytes(cipher), static_cast<int>(cipher.size())) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, bytes(tag)) != 1
        || EVP_DecryptFinal_ex(ctx.get(), bytes(out) + length, &length) != 1)
        return std::nullopt;
    return out;
}

} // namespace vomlar::crypto

/*
 * Parses minisign public keys and signatures and verifies them with libsodium. Text is first
 * brought to its plain form, split into rows, and its Base64 rows are decoded and held to fixed
 * sizes. read_signature settles shape and key id before any signature is verified. check_minisign
 * then verifies both message and trusted comment, while signed_trusted_comment verifies the
 * comment alone, so its verdict says nothing about the package bytes.
 */
#include "updater/minisign.h"

#include <sodium.h>
#include <variant>
#include <vector>

namespace vomlar {

namespace {

constexpr size_t k_max_text = 16 * 1024;

std::optional<std::string> from_base64(std::string_view text)
{
    if (text.size() > k_max_text)
        return std::nullopt;
    // Decoded Base64 is shorter than its text, so a buffer of the text's size is enough; 56
    // characters, for example, give 42 bytes.
    std::string out(text.size(), '\0');
    size_t length = 0;
    const char* end = nullptr;
    // When `end` is passed, libsodium reports where it stopped instead of failing on leftover
    // characters, so the comparison is what rejects text with anything behind the Base64.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
            &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The rows are views into `text`, which must outlive them. A final newline adds no empty row:
// "a\nb\n" gives two rows, but "a\n\nb" gives three, which matters because callers demand an exact
// count.
std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// The minisign text itself, whether given plainly or Base64-encoded.
std::optional<std::string> minisign_text(std::string_view text)
{
    if (text.size() > k_max_text)
        return std::nullopt;
    // Trailing line ends and spaces are cut because from_base64 accepts nothing behind the encoded
    // text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.rfind("untrusted comment:", 0) == 0)
        return std::string(text);
    return from_base64(text);
}

bool ready()
{
    // sodium_init gives 0 the first time, 1 when it was already done and a negative value on
    // failure. The static makes the result of the first call final.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

} // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view text)
{
    if (!ready())
        return std::nullopt;
    auto plain = minisign_text(text);
    if (!plain)
        return std::nullopt;
    auto rows = lines(*plain);
    if (rows.size() != 2 || rows[0].rfind("untrusted comment:", 0) != 0)
        return std::nullopt;
    auto bytes = from_base64(rows[1]);
    // 42 bytes are the algorithm (2), the key id (8) and the Ed25519 key (32); the copies below
    // rely on this length.
    if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
        return std::nullopt;
    MinisignKey key;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
    return key;
}

namespace {

// A minisign signature read apart: the algorithm, key id and signature bytes, and the trusted
// comment with its global signature.
struct SignatureParts {
    std::string sig; // algorithm (2), key id (8), signature (64)
    std::string comment;
    std::string global;
};

// Gives either the parts or the text of the first failure. No signature is verified here: a
// matching key id only says which key the text names, so callers must still run check_comment, and
// check_message for the bytes.
std::variant<SignatureParts, std::string> read_signature(const MinisignKey& key, std::string_view signature)
{
    auto plain = minisign_text(signature);
    if (!plain)
        return std::string("the signature is not minisign text");
    auto rows = lines(*plain);
    if (rows.size() != 4 || rows[0].rfind("untrusted comment:", 0) != 0)
        return std::string("the signature is not minisign text");
    auto sig = from_base64(rows[1]);
    if (!sig || sig->size() != 74)
        return std::string("the signature is not minisign text");
    const std::string_view algorithm(sig->data(), 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return std::string("unknown signature algorithm");
    // Bytes 2 to 9 hold the key id; the length check above guarantees that they exist.
    if (sig->compare(2, 8, reinterpret_cast<const char*>(key.id.data()), key.id.size()) != 0)
        return std::string("signed by another key");
    constexpr std::string_view trusted_prefix = "trusted comment: ";
    if (rows[2].rfind(trusted_prefix, 0) != 0)
        return std::string("no trusted comment");
    auto global = from_base64(rows[3]);
    if (!global || global->size() != crypto_sign_BYTES)
        return std::string("the trusted comment's signature is not minisign text");
    // The comment is copied because its row is a view into `plain`, which ends with this function.
    return SignatureParts { std::move(*sig), std::string(rows[2].substr(trusted_prefix.size())), std::move(*global) };
}

// The trusted comment is signed together with the signature, so neither can be swapped.
std::optional<std::string> check_comment(const MinisignKey& key, const SignatureParts& parts)
{
    // The global signature covers the 64 signature bytes, which start at offset 10, followed by
    // the comment without its "trusted comment: " prefix. Another order, or the prefix left in,
    // would make every genuine signature fail.
    std::string signed_comment(parts.sig.data() + 10, 64);
    signed_comment.append(parts.comment);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(parts.global.data()),
            reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(), key.key.data())
        != 0)
        return "the trusted comment does not match its signature";
    return std::nullopt;
}

std::optional<std::string> check_message(const MinisignKey& key, const SignatureParts& parts, std::string_view message)
{
    const auto* signature_bytes = reinterpret_cast<const unsigned char*>(parts.sig.data() + 10);
    int verified;
    // "ED" signs the 64-byte BLAKE2b hash of the message, "Ed" the message itself. read_signature
    // has let only these two through, so the else branch means "Ed".
    if (parts.sig.compare(0, 2, "ED") == 0) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(
            hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature_bytes, hash, sizeof hash, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(
            signature_bytes, reinterpret_cast<const unsigned char*>(message.data()), message.size(), key.key.data());
    }
    if (verified != 0)
        return "the signature does not match";
    return std::nullopt;
}

} // namespace

MinisignVerdict check_minisign(const MinisignKey& key, std::string_view signature, std::string_view message)
{
    if (!ready())
        return { "no signature library", {} };
    auto parts = read_signature(key, signature);
    if (auto* error = std::get_if<std::string>(&parts))
        return { *error, {} };
    const auto& read = std::get<SignatureParts>(parts);
    // The comment is handed out only after both checks pass, so callers can't act on one whose
    // message failed.
    if (auto error = check_message(key, read, message))
        return { error, {} };
    if (auto error = check_comment(key, read))
        return { error, {} };
    return { std::nullopt, read.comment };
}

MinisignVerdict signed_trusted_comment(const MinisignKey& key, std::string_view signature)
{
    if (!ready())
        return { "no signature library", {} };
    auto parts = read_signature(key, signature);
    if (auto* error = std::get_if<std::string>(&parts))
        return { *error, {} };
    const auto& read = std::get<SignatureParts>(parts);
    // There is no message yet, so only the comment is verified; whoever fetches the bytes must
    // call check_minisign with them.
    if (auto error = check_comment(key, read))
        return { error, {} };
    return { std::nullopt, read.comment };
}

std::optional<std::string> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view message)
{
    return check_minisign(key, signature, message).error;
}

} // namespace vomlar

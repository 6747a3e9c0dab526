/*
 * Builds the text a wallet signs, along with the id check, connect code, checksum address and
 * timestamp that go with it. The functions keep no state and depend only on their arguments.
 */
#include "routes/handoff_message.h"

#include "crypto/hashes.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace vomlar::routes {

bool is_handoff_id(const std::string& id)
{
    if (id.size() != 32)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string connect_code(const std::string& id)
{
    // The id must already have passed is_handoff_id: substr throws if it has fewer than four
    // characters. "0a1b2c3d…" gives "0A1B-2C3D".
    std::string code = id.substr(0, 4) + "-" + id.substr(4, 4);
    for (auto& c : code)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
}

std::string checksum_address(const std::string& lower_address)
{
    const std::string digits = lower_address.substr(2);
    const std::string hash = crypto::to_hex(crypto::keccak256(digits));
    std::string out = "0x";
    for (size_t i = 0; i < digits.size(); ++i) {
        const char c = digits[i];
        // A letter becomes a capital when the hash digit at the same position is 8 or more: "a"
        // over 9 turns into "A", over 7 it stays. The hash covers the lower-case digits without
        // "0x", so capitals in the input would give a wrong checksum.
        out += (std::isalpha(static_cast<unsigned char>(c)) && crypto::hex_digit(hash[i]) >= 8)
            ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
            : c;
    }
    return out;
}

std::string rfc3339(std::int64_t ms)
{
    // 1500 ms splits into 1 second here and ".500" in the text below.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string signin_message(const SigninMessage& m)
{
    // The statement is one line of plain words: the grammar allows letters, digits, spaces and
    // a few marks, and wallets show it as the sign-in's purpose.
    return m.domain + " wants you to sign in with your Ethereum account:\n" + checksum_address(m.address)
        + "\n\nSign in to VOMLAR with connect code " + connect_code(m.id)
        + ". This costs no gas and approves no transaction.\n\nURI: " + m.uri
        + "\nVersion: 1\nChain ID: 1\nNonce: " + m.nonce + "\nIssued At: " + rfc3339(m.issued_at)
        + "\nExpiration Time: " + rfc3339(m.expires_at) + "\nRequest ID: " + m.id;
}

} // namespace vomlar::routes

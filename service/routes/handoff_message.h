#pragma once
#include <cstdint>
#include <string>

namespace vomlar::routes {

// A hand-off id is the first 32 lower-case hex characters of SHA-256 of the secret.
bool is_handoff_id(const std::string& id);
// "ABCD-EF12": what both the launcher and the browser page show.
std::string connect_code(const std::string& id);

// What one sign-in message vouches for. The service issues the nonce for one hand-off and one
// address and keeps the message it issued: only a signature over that text, made within its
// lifetime and not used before, signs anyone in.
struct SigninMessage {
    std::string domain; // the host (and port) of the wallet page
    std::string uri; // the wallet page's address
    std::string address; // lower case; the message shows it checksummed
    std::string id; // the hand-off id, as the Request ID
    std::string nonce;
    std::int64_t issued_at = 0; // milliseconds since the epoch
    std::int64_t expires_at = 0;
};

// The text the wallet signs, in the standard form for wallet sign-in (EIP-4361, "Sign-In with
// Ethereum"), so that wallets show it as a sign-in for `domain` and warn on any other site.
std::string signin_message(const SigninMessage& message);

// An address in the mixed-case checksum form (EIP-55).
std::string checksum_address(const std::string& lower_address);
// A time as RFC 3339 in UTC with milliseconds ("2026-12-18T11:40:00.000Z").
std::string rfc3339(std::int64_t ms);

} // namespace vomlar::routes

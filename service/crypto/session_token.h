#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vomlar::crypto {

struct Session {
    std::string address;
    std::string career;
    std::int64_t exp = 0; // milliseconds since the epoch
    // The token's own id (`jti`), by which signing out ends this one session; tokens issued
    // before ids were given go by a digest of the whole token.
    std::string id;
    std::int64_t issued_at = 0; // `iat`, milliseconds; 0 for tokens issued before it was given
};

// A fresh random token id.
std::string new_token_id();

// base64url(JSON {address, career, exp, iat, jti}) + "." + base64url(HMAC-SHA-256 of the first part).
std::string issue_token(const Session& session, const std::string& secret);

enum class TokenCheck { Valid, Malformed, BadSignature, Expired };
struct CheckedToken {
    TokenCheck check;
    Session session;
};
CheckedToken check_token(const std::string& token, const std::string& secret, std::int64_t now_ms);

} // namespace vomlar::crypto

#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vomlar::crypto {

struct Session {
    std::string address;
    std::string career;
    std::int64_t exp = 0; // milliseconds since the epoch
};

// base64url(JSON {address, career, exp}) + "." + base64url(HMAC-SHA-256 of the first part).
std::string issue_token(const Session& session, const std::string& secret);

enum class TokenCheck { Valid, Malformed, BadSignature, Expired };
struct CheckedToken {
    TokenCheck check;
    Session session;
};
CheckedToken check_token(const std::string& token, const std::string& secret, std::int64_t now_ms);

} // namespace vomlar::crypto

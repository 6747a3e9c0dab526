/*
 * Issues signed session tokens and checks them without a lookup, since the session's fields travel
 * in the token itself. Both directions compute the HMAC over the encoded first part as it stands
 * in the token, so the JSON need not be serialized identically twice. Checking goes from shape to
 * signature to contents to expiry, and only an expired or valid token yields a filled session.
 */
#include "crypto/session_token.h"

#include "crypto/hashes.h"

#include <nlohmann/json.hpp>

namespace vomlar::crypto {

std::string new_token_id() { return to_hex(random_bytes(16)); }

std::string issue_token(const Session& session, const std::string& secret)
{
    nlohmann::json body = { { "address", session.address }, { "career", session.career }, { "exp", session.exp },
        { "iat", session.issued_at }, { "jti", session.id } };
    std::string first = base64url_encode(body.dump());
    return first + "." + base64url_encode(hmac_sha256(secret, first));
}

CheckedToken check_token(const std::string& token, const std::string& secret, std::int64_t now_ms)
{
    auto dot = token.find('.');
    if (dot == std::string::npos || token.size() > 4096)
        return { TokenCheck::Malformed, {} };
    std::string first = token.substr(0, dot);
    auto mac = base64url_decode(token.substr(dot + 1));
    if (!mac)
        return { TokenCheck::Malformed, {} };
    // The signature is checked before the body is trusted for anything.
    if (!equal_in_constant_time(*mac, hmac_sha256(secret, first)))
        return { TokenCheck::BadSignature, {} };
    auto body_text = base64url_decode(first);
    if (!body_text)
        return { TokenCheck::Malformed, {} };
    // With exceptions off, bad JSON gives a discarded value, which is not an object. Indexing a
    // missing name yields null, so absent fields fail the type tests instead of throwing.
    auto body = nlohmann::json::parse(*body_text, nullptr, false);
    if (!body.is_object() || !body["address"].is_string() || !body["exp"].is_number())
        return { TokenCheck::Malformed, {} };
    Session session;
    session.address = body["address"].get<std::string>();
    session.career = body["career"].is_string() ? body["career"].get<std::string>() : session.address;
    session.exp = body["exp"].get<std::int64_t>();
    // The fallback id is stable, as the same token gives the same digest; it has 2 + 32 = 34
    // characters.
    if (body["jti"].is_string() && !body["jti"].get<std::string>().empty()
        && body["jti"].get<std::string>().size() <= 64)
        session.id = body["jti"].get<std::string>();
    else
        session.id = "t:" + to_hex(sha256(token)).substr(0, 32);
    if (body["iat"].is_number())
        session.issued_at = body["iat"].get<std::int64_t>();
    // A token whose `exp` equals `now_ms` has already expired.
    if (session.exp <= now_ms)
        return { TokenCheck::Expired, session };
    return { TokenCheck::Valid, session };
}

} // namespace vomlar::crypto

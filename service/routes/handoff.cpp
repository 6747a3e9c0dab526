#include "crypto/hashes.h"
#include "crypto/signer_recovery.h"
#include "routes/handoff_message.h"
#include "routes/routes.h"

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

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
    std::string code = id.substr(0, 4) + "-" + id.substr(4, 4);
    for (auto& c : code)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
}

std::string signin_message(const std::string& id)
{
    return "Sign in to VOMLAR\n\nConnect code: " + connect_code(id) + "\nSign-in id: " + id
        + "\n\nSigning costs no gas and approves no transaction.";
}

std::string short_address(const std::string& address)
{
    if (address.size() < 12)
        return address;
    return address.substr(0, 6) + "…" + address.substr(address.size() - 4);
}

void add_handoff(http::Router& router, Context& context)
{
    // What the browser page needs to ask the wallet for a signature.
    router.get("/handoff", http::Auth::None, [](http::Call& call) -> json {
        auto id = http::lower(call.query("h", 64).value_or(call.query("id", 64).value_or("")));
        if (!is_handoff_id(id))
            throw ApiError(400, "This sign-in link is not valid. Start again from VOMLAR.");
        return { { "id", id }, { "code", connect_code(id) }, { "message", signin_message(id) } };
    });

    router.post("/handoff", http::Auth::None, [&context](http::Call& call) -> json {
        auto action = call.text("action", 20);
        auto now = now_ms();
        if (action == "claim") {
            auto secret = http::lower(call.text("secret", 128));
            if (secret.size() != 64 || !crypto::from_hex(secret))
                throw ApiError(400, "The sign-in secret must be 64 hexadecimal characters.");
            auto id = crypto::to_hex(crypto::sha256(secret)).substr(0, 32);
            auto claim = context.store.claim(id, now, context.settings.handoff_ttl_seconds * 1000LL);
            switch (claim.status) {
            case store::ClaimStatus::Pending:
                return { { "pending", true } };
            case store::ClaimStatus::AlreadyClaimed:
                throw ApiError(409, "This sign-in was already used. Press Connect wallet to sign in again.");
            case store::ClaimStatus::Expired:
                throw ApiError(410, "This sign-in has expired. Press Connect wallet to try again.");
            case store::ClaimStatus::Claimed:
                break;
            }
            crypto::Session session { claim.address, claim.career, now + context.settings.token_hours * 3600LL * 1000LL,
                crypto::new_token_id(), now };
            return { { "token", crypto::issue_token(session, context.settings.token_secret) },
                { "address", claim.address }, { "career", claim.career }, { "exp", session.exp } };
        }
        if (action == "sign") {
            auto id = http::lower(call.text("id", 64));
            if (!is_handoff_id(id))
                throw ApiError(400, "This sign-in link is not valid. Start again from VOMLAR.");
            auto signature = call.text("signature", 200);
            auto signer = crypto::recover_personal_sign(signin_message(id), signature);
            if (!signer)
                throw ApiError(400, "The wallet's signature is not valid.");
            if (auto claimed = call.optional_text("address", 64); claimed && http::lower(*claimed) != *signer)
                throw ApiError(400, "The signature was not made by the selected wallet account.");
            if (!context.store.record_signature(id, *signer, now))
                throw ApiError(409, "This sign-in page was already used. Start again from VOMLAR.");
            return { { "ok", true }, { "address", *signer } };
        }
        throw ApiError(400, "Unknown action.");
    });
}

} // namespace vomlar::routes

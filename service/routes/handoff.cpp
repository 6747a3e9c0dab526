/*
 * Signs a player in through a wallet in the browser and hands the session to whoever holds a
 * secret. GET /handoff issues a nonce and stores the exact message to sign. The "sign" action
 * checks the wallet's signature over that stored message and records the signer under the hand-off
 * id. The "claim" action hashes the secret into the same id and turns the recorded signer into a
 * token, so knowing the id alone does not let anyone claim.
 */
#include "crypto/hashes.h"
#include "crypto/signer_recovery.h"
#include "routes/handoff_message.h"
#include "routes/routes.h"

namespace vomlar::routes {

using http::ApiError;
using nlohmann::json;

namespace {

// "host:port" of "scheme://host:port/path".
std::string domain_of(const std::string& uri)
{
    auto start = uri.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    return uri.substr(start, uri.find('/', start) - start);
}

} // namespace

std::string short_address(const std::string& address)
{
    // Also keeps size() - 4 below from wrapping around on very short input.
    if (address.size() < 12)
        return address;
    return address.substr(0, 6) + "…" + address.substr(address.size() - 4);
}

void add_handoff(http::Router& router, Context& context)
{
    // What the browser page needs to ask the wallet for a signature: with the account it is to
    // sign with, a nonce issued for this hand-off and that account, and the message naming both.
    router.get("/handoff", http::Auth::None, [&context](http::Call& call) -> json {
        // "h" wins over "id". If neither is given, the empty string fails the id check.
        // Lower-casing has to come first, because is_handoff_id refuses capitals.
        auto id = http::lower(call.query("h", 64).value_or(call.query("id", 64).value_or("")));
        if (!is_handoff_id(id))
            throw ApiError(400, "This sign-in link is not valid. Start again from VOMLAR.");
        json out = { { "id", id }, { "code", connect_code(id) } };
        auto address = call.query("address", 64);
        // Without an address the page gets only the id and its code, and no nonce is stored.
        if (!address)
            return out;
        if (!http::is_address(*address))
            throw ApiError(400, "Field address must be a wallet address.");
        const auto now = now_ms();
        SigninMessage message { domain_of(context.signin_uri), context.signin_uri, http::lower(*address), id,
            crypto::to_hex(crypto::random_bytes(16)), now, now + context.settings.handoff_ttl_seconds * 1000LL };
        auto text = signin_message(message);
        // The text is stored as sent, because "sign" recovers the signer from this copy and not
        // from anything the browser sends back.
        context.store.issue_nonce(
            { message.nonce, id, message.address, text, message.issued_at, message.expires_at, false });
        out["message"] = text;
        out["nonce"] = message.nonce;
        out["expiresAt"] = message.expires_at;
        return out;
    });

    router.post("/handoff", http::Auth::None, [&context](http::Call& call) -> json {
        auto action = call.text("action", 20);
        auto now = now_ms();
        if (action == "claim") {
            auto secret = http::lower(call.text("secret", 128));
            if (secret.size() != 64 || !crypto::from_hex(secret))
                throw ApiError(400, "The sign-in secret must be 64 hexadecimal characters.");
            // The hash is taken over the 64 lower-case characters of the secret, not the 32 bytes
            // they stand for. The client must hash the same text to arrive at the same id.
            auto id = crypto::to_hex(crypto::sha256(secret)).substr(0, 32);
            auto claim = context.store.claim(id, now, context.settings.handoff_ttl_seconds * 1000LL);
            // Pending is a normal answer, not an error, so the client can keep asking until the
            // wallet has signed.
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
            // Times are in milliseconds: 24 token hours would add 86,400,000 to now.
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
            auto nonce = call.optional_text("nonce", 64);
            if (!nonce)
                throw ApiError(400, "This sign-in page is out of date. Reload it and sign again.");
            // Only a message this service issued for this hand-off, unused and within its
            // lifetime, signs anyone in: an old signature replayed later finds its nonce used or gone.
            auto issued = context.store.issued_nonce(*nonce);
            if (!issued || issued->handoff_id != id)
                throw ApiError(400, "This sign-in request was not issued by VOMLAR. Reload the page and sign again.");
            if (issued->used)
                throw ApiError(409, "This signature was already used. Reload the page and sign again.");
            if (issued->expires_at <= now)
                throw ApiError(410, "This sign-in request has expired. Reload the page and sign again.");
            auto signer = crypto::recover_personal_sign(issued->message, signature);
            if (!signer)
                throw ApiError(400, "The wallet's signature is not valid.");
            auto claimed = call.optional_text("address", 64);
            // The issued address is lower case, so the recovered signer must be too. The address
            // in the request is optional and can only add a refusal.
            if (*signer != issued->address || (claimed && http::lower(*claimed) != *signer))
                throw ApiError(400, "The signature was not made by the selected wallet account.");
            // Two requests with the same signature can both pass the used check above, so this
            // result decides which one goes on. It comes after the signature check so that a bad
            // signature does not spend the nonce.
            if (!context.store.use_nonce(*nonce, now))
                throw ApiError(409, "This signature was already used. Reload the page and sign again.");
            if (!context.store.record_signature(id, *signer, now))
                throw ApiError(409, "This sign-in page was already used. Start again from VOMLAR.");
            return { { "ok", true }, { "address", *signer } };
        }
        throw ApiError(400, "Unknown action.");
    });
}

} // namespace vomlar::routes

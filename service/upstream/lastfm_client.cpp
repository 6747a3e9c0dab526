/*
 * Turns a method name and its parameters into a signed form POST and sorts the outcome into a
 * LastfmAnswer. The method and key must be in the map before the signature is computed, since it
 * covers them. Callers should test reached before they read error.
 */
#include "upstream/lastfm_client.h"

#include "crypto/hashes.h"
#include "upstream/http_fetch.h"

namespace vomlar::upstream {

// Hashes the raw values, before any URL encoding: api_key "k" and method "m" with secret "s" give
// the MD5 of "api_keykmethodms".
std::string lastfm_signature(const std::map<std::string, std::string>& params, const std::string& secret)
{
    std::string plain;
    for (const auto& [key, value] : params) // std::map keeps them sorted by name
        if (key != "format" && key != "callback")
            plain += key + value;
    return crypto::md5_hex(plain + secret);
}

LastfmClient::LastfmClient(std::string api_url, std::string api_key, std::string secret, int timeout_seconds)
    : m_url(std::move(api_url))
    , m_key(std::move(api_key))
    , m_secret(std::move(secret))
    , m_timeout(timeout_seconds)
{
}

LastfmAnswer LastfmClient::call(const std::string& method, std::map<std::string, std::string> params)
{
    params["method"] = method;
    params["api_key"] = m_key;
    params["api_sig"] = lastfm_signature(params, m_secret);
    params["format"] = "json";
    std::string form;
    for (const auto& [key, value] : params)
        form += (form.empty() ? "" : "&") + url_encode(key) + "=" + url_encode(value);
    auto response = fetch("POST", m_url, form, { "Content-Type: application/x-www-form-urlencoded" }, m_timeout);
    LastfmAnswer answer;
    if (!response)
        return answer;
    // With exceptions turned off, malformed text yields a discarded value, which the object check
    // below rejects.
    auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (!body.is_object())
        return answer;
    answer.reached = true;
    answer.body = body;
    // An error code in the body counts as reached even with a 4xx status, so the caller can act on
    // the code. Without one, a status of 400 or more means no usable answer, although body stays
    // filled.
    if (body.contains("error") && body["error"].is_number_integer()) {
        answer.error = body["error"].get<int>();
        answer.message = body.value("message", std::string());
    } else if (response->status >= 400) {
        answer.reached = false;
    }
    return answer;
}

} // namespace vomlar::upstream

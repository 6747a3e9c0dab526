#pragma once
// What a route handler sees of one request: the checked session, the parsed body and
// typed accessors that turn bad input into a 400 with a clear `error`.

#include "crypto/session_token.h"
#include "http/api_error.h"

#include "http/message.h"
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vomlar::http {

class Call {
public:
    Call(const Request& request, std::optional<crypto::Session> session)
        : m_request(request)
        , m_session(std::move(session))
    {
    }

    const Request& request() const { return m_request; }
    const std::optional<crypto::Session>& session() const { return m_session; }
    // The signed-in player; only for routes registered as needing a session.
    const crypto::Session& player() const;

    // The JSON object body; 400 when it is missing, not JSON or not an object.
    const nlohmann::json& body();

    // Body fields. `max_chars` counts Unicode characters.
    std::string text(const char* key, size_t max_chars);
    std::optional<std::string> optional_text(const char* key, size_t max_chars);
    double number(const char* key, double min, double max);
    bool flag(const char* key);

    // Query parameters.
    std::optional<std::string> query(const char* key, size_t max_chars) const;

private:
    const Request& m_request;
    std::optional<crypto::Session> m_session;
    std::optional<nlohmann::json> m_body;
};

// Number of Unicode characters in UTF-8 text; throws 400 for text that is not UTF-8.
size_t utf8_length(const std::string& text, const char* field);

bool is_address(const std::string& text);
std::string lower(std::string text);

} // namespace vomlar::http

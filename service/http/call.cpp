#include "http/call.h"

#include <cmath>

namespace vomlar::http {

const crypto::Session& Call::player() const
{
    if (!m_session)
        throw ApiError(401, "Sign in first.");
    return *m_session;
}

const nlohmann::json& Call::body()
{
    if (!m_body) {
        auto parsed = nlohmann::json::parse(m_request.body, nullptr, false);
        if (parsed.is_discarded())
            throw ApiError(400, "The request body is not valid JSON.");
        if (!parsed.is_object())
            throw ApiError(400, "The request body must be a JSON object.");
        m_body = std::move(parsed);
    }
    return *m_body;
}

size_t utf8_length(const std::string& text, const char* field)
{
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 99;
        if (extra == 99 || i + extra >= text.size() + (extra == 0 ? 1 : 0))
            throw ApiError(400, std::string("Field ") + field + " is not valid UTF-8 text.");
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                throw ApiError(400, std::string("Field ") + field + " is not valid UTF-8 text.");
        i += extra + 1;
        ++count;
    }
    return count;
}

static void check_text(const std::string& value, const char* key, size_t max_chars)
{
    if (value.find('\0') != std::string::npos)
        throw ApiError(400, std::string("Field ") + key + " must not contain NUL characters.");
    if (utf8_length(value, key) > max_chars)
        throw ApiError(
            400, std::string("Field ") + key + " is too long (at most " + std::to_string(max_chars) + " characters).");
}

std::string Call::text(const char* key, size_t max_chars)
{
    auto value = optional_text(key, max_chars);
    if (!value)
        throw ApiError(400, std::string("Field ") + key + " is missing.");
    return *value;
}

std::optional<std::string> Call::optional_text(const char* key, size_t max_chars)
{
    const auto& b = body();
    auto it = b.find(key);
    if (it == b.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw ApiError(400, std::string("Field ") + key + " must be text.");
    auto value = it->get<std::string>();
    check_text(value, key, max_chars);
    return value;
}

double Call::number(const char* key, double min, double max)
{
    const auto& b = body();
    auto it = b.find(key);
    if (it == b.end() || it->is_null())
        return 0;
    if (!it->is_number())
        throw ApiError(400, std::string("Field ") + key + " must be a number.");
    double value = it->get<double>();
    if (!std::isfinite(value) || value < min || value > max)
        throw ApiError(400, std::string("Field ") + key + " is out of range.");
    return value;
}

bool Call::flag(const char* key)
{
    const auto& b = body();
    auto it = b.find(key);
    if (it == b.end() || it->is_null())
        return false;
    if (!it->is_boolean())
        throw ApiError(400, std::string("Field ") + key + " must be true or false.");
    return it->get<bool>();
}

std::optional<std::string> Call::query(const char* key, size_t max_chars) const
{
    if (!m_request.has_param(key))
        return std::nullopt;
    auto value = m_request.get_param_value(key);
    check_text(value, key, max_chars);
    return value;
}

bool is_address(const std::string& text)
{
    if (text.size() != 42 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    for (size_t i = 2; i < text.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace vomlar::http

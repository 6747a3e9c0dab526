/*
 * Gives route handlers checked access to a request's session, JSON body fields and query
 * parameters, answering bad input with an ApiError. The body is parsed on first use and kept, so a
 * handler that reads no field never fails on it. Field accessors go through that parsed object and
 * treat a JSON null like an absent field. Text from body and query passes the same check for NUL,
 * valid UTF-8 and length.
 */
#include "http/call.h"

#include <cmath>
#include <unordered_set>
#include <vector>

namespace vomlar::http {

// Throws instead of returning an empty session, so a handler can use the result without testing
// it. The reference is valid only as long as this Call.
const crypto::Session& Call::player() const
{
    if (!m_session)
        throw ApiError(401, "Sign in first.");
    return *m_session;
}

namespace {

// Looks at a body's shape before it is read into a value. A name given twice in one object is
// refused: readers differ on which one counts, so a check made by one could be passed by a value
// another one uses. Nesting is refused far beyond what any request needs.
class BodyShape final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Objects and arrays count together, the outermost being level 1: 32 open levels pass and the
    // 33rd is refused.
    static constexpr size_t kDeepest = 32;
    enum class Verdict { Fine, NotJson, NumberTooLarge, RepeatedName, TooDeep };
    // Stays Fine unless a callback refuses. Returning false stops the parse, so the verdict names
    // the first problem met.
    Verdict verdict = Verdict::Fine;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Each open object gets its own set of names, so {"a":{"a":1}} passes while {"a":1,"a":2} is
    // refused.
    bool start_object(std::size_t) override
    {
        m_names.emplace_back();
        return enter();
    }
    bool key(string_t& name) override
    {
        if (m_names.back().insert(name).second)
            return true;
        verdict = Verdict::RepeatedName;
        return false;
    }
    bool end_object() override
    {
        m_names.pop_back();
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override
    {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        // 406: a number beyond what a double holds, such as 1e400.
        verdict = error.id == 406 ? Verdict::NumberTooLarge : Verdict::NotJson;
        return false;
    }

private:
    bool enter()
    {
        if (++m_depth <= kDeepest)
            return true;
        verdict = Verdict::TooDeep;
        return false;
    }
    size_t m_depth = 0;
    std::vector<std::unordered_set<std::string>> m_names;
};

} // namespace

const nlohmann::json& Call::body()
{
    if (!m_body) {
        BodyShape shape;
        // The last two arguments make text after the JSON value an error and refuse comments.
        nlohmann::json::sax_parse(m_request.body, &shape, nlohmann::json::input_format_t::json, true, false);
        if (shape.verdict == BodyShape::Verdict::RepeatedName)
            throw ApiError(400, "The request body names a field more than once.");
        if (shape.verdict == BodyShape::Verdict::NumberTooLarge)
            throw ApiError(400, "The request body holds a number too large to use.");
        if (shape.verdict == BodyShape::Verdict::TooDeep)
            throw ApiError(400, "The request body is nested too deeply.");
        // A second pass builds the value. It comes after the checks above, so a body nested too
        // deeply is never built.
        auto parsed = nlohmann::json::parse(m_request.body, nullptr, false);
        if (shape.verdict != BodyShape::Verdict::Fine || parsed.is_discarded())
            throw ApiError(400, "The request body is not valid JSON.");
        if (!parsed.is_object())
            throw ApiError(400, "The request body must be a JSON object.");
        // Stored only once every check has passed; after a failure the next accessor parses again
        // and throws again.
        m_body = std::move(parsed);
    }
    return *m_body;
}

size_t utf8_length(const std::string& text, const char* field)
{
    // Strict: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
    auto broken = [field] { return ApiError(400, std::string("Field ") + field + " is not valid UTF-8 text."); };
    // `count` grows by one per sequence while `i` moves by its bytes: for C3 A9 (é) `extra` is 1,
    // `i` advances by 2 and the count is 1.
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the byte after the lead
        // Leads 80 to BF (stray continuation bytes), C0 and C1 (overlong forms) and F5 upward
        // match no branch and end in the throw.
        if (lead < 0x80)
            extra = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            // After E0, a second byte below A0 would encode a character under U+0800, which has a
            // shorter form; after ED, one above 9F would be a surrogate.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            // After F0, a second byte below 90 would be overlong; after F4, one above 8F would
            // pass U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else
            throw broken();
        // `i` is below the size, so the subtraction cannot wrap. This check keeps the reads of
        // `text[i + k]` inside the text.
        if (text.size() - i - 1 < extra)
            throw broken();
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                throw broken();
        }
        i += extra + 1;
    }
    return count;
}

static void check_text(const std::string& value, const char* key, size_t max_chars)
{
    // NUL is valid UTF-8, so utf8_length would let it through.
    if (value.find('\0') != std::string::npos)
        throw ApiError(400, std::string("Field ") + key + " must not contain NUL characters.");
    if (utf8_length(value, key) > max_chars)
        throw ApiError(
            400, std::string("Field ") + key + " is too long (at most " + std::to_string(max_chars) + " characters).");
}

// Only an absent or null field is missing; an empty string is returned as it is.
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

// An absent field gives 0 without the range check, so a caller passing a `min` of 1 can still
// receive 0.
double Call::number(const char* key, double min, double max)
{
    const auto& b = body();
    auto it = b.find(key);
    if (it == b.end() || it->is_null())
        return 0;
    if (!it->is_number())
        throw ApiError(400, std::string("Field ") + key + " must be a number.");
    double value = it->get<double>();
    // NaN makes both comparisons false, so they alone would not refuse it.
    if (!std::isfinite(value) || value < min || value > max)
        throw ApiError(400, std::string("Field ") + key + " is out of range.");
    return value;
}

// Values are not converted: 1 or "true" gives a 400, while an absent field means false.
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

// Tests the form only: 0x plus 40 hex digits, 42 characters in all. Either letter case passes and
// no checksum is compared, so two spellings of one address are equal only after lower().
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
    // Where char is signed, bytes from 0x80 up are negative, and tolower is undefined for those;
    // hence the cast.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace vomlar::http

/*
 * Reads named values out of a call's JSON and checks their types. A handler reads what it needs
 * and then asks once whether anything failed, because the first error is kept and every later read
 * gives a default. The plain readers need the argument to be present; the or_null readers take a
 * missing argument and an explicit null alike as no value.
 */
#include "core/arguments.h"

namespace vomlar {

using nlohmann::json;

// Keeps a reference, not a copy, so the JSON must outlive this object.
Arguments::Arguments(const json& args)
    : m_args(args)
{
}

const json* Arguments::find(std::string_view name) const
{
    if (!m_args.is_object())
        return nullptr;
    auto it = m_args.find(name);
    return it == m_args.end() ? nullptr : &*it;
}

void Arguments::fail(std::string_view name, std::string_view expected)
{
    // The first failure wins, so the message names the argument that began the trouble and not one
    // read after it.
    if (!m_error)
        m_error = "Invalid argument `" + std::string(name) + "`: expected " + std::string(expected);
}

std::string Arguments::text(std::string_view name)
{
    auto* v = find(name);
    // After an earlier failure even a well-formed argument comes back as the default.
    if (failed() || !v || !v->is_string()) {
        fail(name, "text");
        return {};
    }
    return v->get<std::string>();
}

std::optional<std::string> Arguments::text_or_null(std::string_view name)
{
    auto* v = find(name);
    if (failed() || !v || v->is_null())
        return std::nullopt;
    if (!v->is_string()) {
        fail(name, "text or null");
        return std::nullopt;
    }
    return v->get<std::string>();
}

bool Arguments::boolean(std::string_view name)
{
    auto* v = find(name);
    if (failed() || !v || !v->is_boolean()) {
        fail(name, "a boolean");
        return false;
    }
    return v->get<bool>();
}

std::optional<bool> Arguments::boolean_or_null(std::string_view name)
{
    auto* v = find(name);
    if (failed() || !v || v->is_null())
        return std::nullopt;
    if (!v->is_boolean()) {
        fail(name, "a boolean or null");
        return std::nullopt;
    }
    return v->get<bool>();
}

double Arguments::number(std::string_view name)
{
    auto* v = find(name);
    if (failed() || !v || !v->is_number()) {
        fail(name, "a number");
        return 0;
    }
    return v->get<double>();
}

std::optional<std::uint64_t> Arguments::whole_or_null(std::string_view name)
{
    auto* v = find(name);
    if (failed() || !v || v->is_null())
        return std::nullopt;
    // In parsed JSON text 3 is stored as unsigned and passes, while -1 and 3.0 are refused.
    if (!v->is_number_unsigned()) {
        fail(name, "a whole number or null");
        return std::nullopt;
    }
    return v->get<std::uint64_t>();
}

json Arguments::value(std::string_view name)
{
    auto* v = find(name);
    // An explicit null is a valid value here and only a missing name is an error; both return
    // null, so failed() tells them apart.
    if (failed() || !v) {
        fail(name, "a JSON value");
        return nullptr;
    }
    return *v;
}

} // namespace vomlar

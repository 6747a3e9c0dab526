#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vomlar {

// Reads a command's named arguments with the command layer's types. The first missing or
// mistyped argument is remembered as the call's error; later reads return defaults.
class Arguments {
public:
    explicit Arguments(const nlohmann::json& args);

    std::string text(std::string_view name);
    std::optional<std::string> text_or_null(std::string_view name);
    bool boolean(std::string_view name);
    std::optional<bool> boolean_or_null(std::string_view name);
    double number(std::string_view name);
    std::optional<std::uint64_t> whole_or_null(std::string_view name);
    nlohmann::json value(std::string_view name);

    bool failed() const { return m_error.has_value(); }
    const std::optional<std::string>& error() const { return m_error; }

private:
    const nlohmann::json* find(std::string_view name) const;
    void fail(std::string_view name, std::string_view expected);

    const nlohmann::json& m_args;
    std::optional<std::string> m_error;
};

} // namespace vomlar

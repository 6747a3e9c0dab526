#pragma once
// Structured logs: one JSON object per line on standard error. Callers pass only
// fields that are safe to keep; tokens and secrets never go in.

#include <nlohmann/json.hpp>
#include <string>

namespace vomlar {

void log_event(const std::string& level, const std::string& message, nlohmann::json fields = nlohmann::json::object());

} // namespace vomlar

#include "core/results.h"

#include <array>
#include <cmath>

namespace vomlar {

namespace {

constexpr std::array<std::string_view, 3> k_result_board = { "moonbase", "smallfries", "tanuki" };
constexpr std::array<const char*, 5> k_result_fields = { "score", "kills", "time", "amt", "place" };

// Anything but a positive finite number counts as zero; fractions are floored.
double whole_or_zero(const nlohmann::json& result, const char* field)
{
    if (!result.is_object())
        return 0;
    auto it = result.find(field);
    if (it == result.end() || !it->is_number())
        return 0;
    double value = it->get<double>();
    return value > 0 && std::isfinite(value) ? std::floor(value) : 0;
}

} // namespace

bool is_result_board_game(std::string_view key)
{
    for (auto game : k_result_board)
        if (game == key)
            return true;
    return false;
}

nlohmann::json score_payload(const std::string& key, const nlohmann::json& result)
{
    // nlohmann's object keeps its members sorted, so the payload is written amt, game, kills,
    // place, score, time.
    nlohmann::json payload = nlohmann::json::object();
    payload["game"] = key;
    for (const char* field : k_result_fields) {
        double value = whole_or_zero(result, field);
        // Whole numbers go out as integers ("1234", not "1234.0") while they fit.
        if (value < 9007199254740992.0)
            payload[field] = static_cast<std::uint64_t>(value);
        else
            payload[field] = value;
    }
    return payload;
}

Answer command_report_score(App& app, const Caller& caller, Arguments& args)
{
    nlohmann::json result = args.value("result");
    if (args.failed())
        return {};
    if (!is_game_label(caller.label))
        return Answer::ok();
    std::string key = game_key_of(caller.label);
    if (!is_result_board_game(key))
        return Answer::ok();
    app.shell.emit_to("main", "vomlar://score", score_payload(key, result));
    return Answer::ok();
}

} // namespace vomlar

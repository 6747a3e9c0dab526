#include "core/results.h"

#include "core/session_commands.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <random>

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

// 128 random bits: ids made in different launchers never meet.
std::string new_result_id()
{
    std::random_device source;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
        id += part;
    }
    return id;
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
    nlohmann::json record = score_payload(key, result);
    record["id"] = new_result_id();
    record["owner"] = signed_in_address(app);
    // Kept before anyone hears of it: a main window that is closed, or a launcher that quits
    // before the post, still finds it.
    app.pending_results.add(app.state, record);
    app.shell.emit_to("main", "vomlar://score", record);
    return Answer::ok();
}

Answer command_pending_results(App& app, const Caller&, Arguments& args)
{
    if (args.failed())
        return {};
    return Answer::ok(app.pending_results.list(app.state));
}

Answer command_settle_result(App& app, const Caller&, Arguments& args)
{
    auto id = args.text("id");
    if (args.failed())
        return {};
    return Answer::from(app.pending_results.settle(app.state, id));
}

} // namespace vomlar

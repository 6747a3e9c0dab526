#pragma once

#include "core/commands.h"

#include <nlohmann/json.hpp>
#include <string>

namespace vomlar {

// Games whose finished runs go to the launcher's own leaderboards.
bool is_result_board_game(std::string_view key);

// The "vomlar://score" payload: the game key and five whole, non-negative numbers.
nlohmann::json score_payload(const std::string& key, const nlohmann::json& result);

// A game window reports a finished run: it is kept with a new id and the wallet signed in now,
// and the main window hears of it ("vomlar://score") and posts it to the service.
Answer command_report_score(App&, const Caller&, Arguments&);
// The runs the service has not taken yet, oldest first.
Answer command_pending_results(App&, const Caller&, Arguments&);
// The service took the run (or refused it for good): it stops waiting.
Answer command_settle_result(App&, const Caller&, Arguments&);

} // namespace vomlar

#pragma once

#include "core/app.h"
#include "core/arguments.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace vomlar {

// The window a call came from, and the address its top document showed at the time.
struct Caller {
    std::string label;
    std::string url;
};

// A command's answer: a JSON value, or an error text.
struct Answer {
    nlohmann::json value = nullptr;
    std::optional<std::string> error;

    static Answer ok(nlohmann::json value = nullptr) { return { std::move(value), std::nullopt }; }
    static Answer fail(std::string error) { return { nullptr, std::move(error) }; }
    // Maps a Status (nothing, or an error text) to an answer of null or that error.
    static Answer from(const std::optional<std::string>& status) { return status ? fail(*status) : ok(); }
};

enum class Runs { MainThread, TaskPool };

using CommandHandler = Answer (*)(App&, const Caller&, Arguments&);

struct Command {
    std::string_view name;
    Runs runs;
    CommandHandler handler;
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// Called exactly once with the answer, on the main thread or on a task-pool thread.
using Reply = std::function<void(Answer)>;

// The single entry of every page call: unknown command, then access policy, then the command
// itself; main-thread commands answer before this returns, task-pool commands when done.
void dispatch(App&, const std::string& command, const nlohmann::json& args, const Caller&, Reply);

} // namespace vomlar

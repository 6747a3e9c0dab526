#pragma once

#include "core/language.h"
#include "shell/shell.h"

#include <string>

namespace vomlar {

// The page a game window shows when the game's site cannot be loaded: the game's name, what
// went wrong in plain words, "Try again" and "Back to library". Every value is escaped.
std::string load_failure_html(
    const std::string& game_name, LoadFailure, const std::string& url, const Texts& texts);
// The same in English.
std::string load_failure_html(const std::string& game_name, LoadFailure, const std::string& url);

// What went wrong, in a sentence a player understands.
std::string load_failure_reason(const std::string& game_name, LoadFailure, const Texts& texts);
std::string load_failure_reason(const std::string& game_name, LoadFailure);

} // namespace vomlar

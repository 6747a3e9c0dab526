#pragma once
#include <string>

namespace vomlar::routes {

// A hand-off id is the first 32 lower-case hex characters of SHA-256 of the secret.
bool is_handoff_id(const std::string& id);
// "ABCD-EF12": what both the launcher and the browser page show.
std::string connect_code(const std::string& id);
// The exact text the wallet signs; it names the hand-off id, so a signature for one
// sign-in cannot be replayed for another.
std::string signin_message(const std::string& id);

} // namespace vomlar::routes

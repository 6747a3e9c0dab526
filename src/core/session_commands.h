#pragma once

#include "core/commands.h"

namespace vomlar {

// The session and what the launcher's windows share with it, as one record:
// {"session": {"address", "career", "token"} | null, "name", "nameRevision",
//  "lastfm": {"linked", "user"} | null}. A page holds a copy only as a cache: it reads the record
// when its window is shown and hears "vomlar://shared" with the new record after every change.
nlohmann::json shared_record(App&);
// Sends the record to the launcher's own windows (never to a game's).
void announce_shared(App&);
// The signed-in wallet in lower case, or "" when nobody is.
std::string signed_in_address(App&);

Answer command_session(App&, const Caller&, Arguments&);
Answer command_set_session(App&, const Caller&, Arguments&);
Answer command_clear_session(App&, const Caller&, Arguments&);
Answer command_shared(App&, const Caller&, Arguments&);
Answer command_set_name(App&, const Caller&, Arguments&);
Answer command_set_lastfm(App&, const Caller&, Arguments&);
Answer command_get_settings(App&, const Caller&, Arguments&);

} // namespace vomlar

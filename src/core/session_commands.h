#pragma once

#include "core/commands.h"

namespace vomlar {

// The commands that are nothing but access to the two state files.
Answer command_session(App&, const Caller&, Arguments&);
Answer command_set_session(App&, const Caller&, Arguments&);
Answer command_clear_session(App&, const Caller&, Arguments&);
Answer command_get_settings(App&, const Caller&, Arguments&);

} // namespace vomlar

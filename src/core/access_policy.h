#pragma once

#include "core/deployment.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vomlar {

// Who may call what: a capability names windows by label pattern ("main", or a prefix
// followed by "*"), whether the compiled-in pages may call, the remote HTTPS hosts whose
// pages may call, and the commands it allows.
struct Capability {
    std::string_view name;
    std::vector<std::string> windows;
    bool local = false;
    std::vector<std::string> remote_hosts; // host[:port], matched as "https://host/*"
    std::vector<std::string_view> commands;
    // Whether it also grants the shell's own default set, hearing the program's events among it.
    bool shell_defaults = false;
};

std::vector<Capability> capabilities(const Deployment&);

// Decides a call of `command` from the window `label` whose top document is at `page_url`,
// at the moment of the call: a page that navigated elsewhere has the rights of where it is now.
bool is_permitted(const Deployment&, std::string_view command, std::string_view label, std::string_view page_url);

// Whether the page of window `label` at `page_url` may hear the program's events: an event
// sent to every window still reaches only such pages, so no game or site page hears a token.
bool may_hear_events(const Deployment&, std::string_view label, std::string_view page_url);

// The compiled-in pages, served by the shell from its internal scheme.
bool is_local_page(std::string_view page_url);

} // namespace vomlar

#pragma once

#include "core/commands.h"

#include <string>

namespace vomlar {

// The remix window: the Remix site's root page with the sign-in watcher in connect mode.
WindowSpec remix_window_spec(App&);

// The lastfm window on an accepted authorisation address; its navigations go through
// catch_lastfm_token.
WindowSpec lastfm_window_spec(App&, const std::string& address);

// Recognises the maker site's Last.fm callback address. When it is one, a task announces the
// token, closes the lastfm window and brings the main window back; the answer does not wait.
bool catch_lastfm_token(App&, const std::string& address);

// The token of a callback address's query, decoded; empty when there is none.
std::string lastfm_token_of(const std::string& address);

// Whether `address` is Last.fm's authorisation page: https, Last.fm's web host, "/api/auth…".
enum class LastfmAddress { Accepted, Unparsable, Foreign };
LastfmAddress check_lastfm_address(const Deployment&, const std::string& address);

Answer command_connect_remix(App&, const Caller&, Arguments&);
Answer command_set_remix(App&, const Caller&, Arguments&);
Answer command_connect_lastfm(App&, const Caller&, Arguments&);

} // namespace vomlar

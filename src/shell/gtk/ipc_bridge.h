#pragma once

// The page-facing interface of the IPC bridge, injected into the top document of every window:
//
//   window.__SHELL__.invoke(command, args)  → Promise of the command's JSON answer; rejected
//                                             with the error text (unknown command, not
//                                             permitted, bad argument, or the command's own).
//   window.__SHELL__.listen(event, handler) → Promise of a function that stops listening.
//                                             handler({ event, payload }) runs for every
//                                             "vomlar://…" event the native side sends to
//                                             this window.
//
// How it stays the top document's alone: the native message handler exists only in an
// isolated script world whose relay script runs in the top frame only. The page's
// __SHELL__ (also top frame only) talks to the relay through DOM events on its own document,
// which no frame of another origin can reach. Each call is then checked against the access
// policy with the window's label and the top-level address the web view shows at that moment.

#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vomlar::gtk {

inline constexpr const char* k_bridge_world = "vomlar-bridge";
inline constexpr const char* k_bridge_handler = "vomlar";

// Adds the two bridge scripts to a window's content manager and registers the handler.
void install_bridge(WebKitUserContentManager*);

// A script that delivers one event to the page's listeners; evaluated in the bridge world.
std::string event_delivery_script(const std::string& event, const std::string& payload_json);

} // namespace vomlar::gtk

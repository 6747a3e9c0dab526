/*
 * Carries calls from a window's page to the native handler and brings answers and events back, all
 * as JSON text inside DOM events. A call's invoke() files its promise under a numeric id and
 * dispatches an event; the relay script adds the page's address, posts the text to the native
 * handler and sends the reply back under the same id, which settles the promise. Native events
 * need no relay: the script built by event_delivery_script dispatches a DOM event, and the page
 * script hands it to the listeners of that name.
 */
#include "shell/gtk/ipc_bridge.h"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace vomlar::gtk {

namespace {

// Page world, top frame only: the public interface. Calls and events travel as JSON text in
// CustomEvent details, which pass between script worlds unchanged.
constexpr const char* k_page_script = R"JS(
(() => {
  if (window.__SHELL__) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  document.addEventListener('vomlar-ipc-answer', (e) => {
    let answer;
    try { answer = JSON.parse(e.detail); } catch (_) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (typeof answer.error === 'string') call.reject(answer.error);
    else call.resolve(answer.value === undefined ? null : answer.value);
  });
  document.addEventListener('vomlar-ipc-event', (e) => {
    let message;
    try { message = JSON.parse(e.detail); } catch (_) { return; }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try { handler({ event: message.event, payload: message.payload }); } catch (err) { console.error(err); }
    }
  });
  const shell = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        let detail;
        try { detail = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args }); }
        catch (err) { pending.delete(id); reject(String(err)); return; }
        document.dispatchEvent(new CustomEvent('vomlar-ipc-call', { detail }));
      });
    },
    listen(event, handler) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (e) => handler(e);
      listeners.get(name).add(entry);
      return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(entry); });
    },
  };
  Object.freeze(shell);
  Object.defineProperty(window, '__SHELL__', { value: shell, writable: false, configurable: false, enumerable: false });
})();
)JS";

// Bridge world, top frame only: the relay to the native handler.
constexpr const char* k_relay_script = R"JS(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vomlar;
  if (!handler) return;
  const answer = (id, body) => {
    body.id = id;
    document.dispatchEvent(new CustomEvent('vomlar-ipc-answer', { detail: JSON.stringify(body) }));
  };
  document.addEventListener('vomlar-ipc-call', (e) => {
    if (typeof e.detail !== 'string') return;
    let call;
    try { call = JSON.parse(e.detail); } catch (_) { return; }
    if (!call || typeof call.id !== 'number') return;
    // This world's view of the address cannot be changed by the page.
    call.href = location.href;
    handler.postMessage(JSON.stringify(call)).then(
      (text) => { try { answer(call.id, JSON.parse(text)); } catch (err) { answer(call.id, { error: String(err) }); } },
      (err) => answer(call.id, { error: String(err) }));
  });
})();
)JS";

} // namespace

// Run this before the window's first load, since user scripts are injected as a document starts
// and do not reach one already open. Run it once per manager: a second page script stops at its
// __SHELL__ check, but a second relay would post each call twice.
void install_bridge(WebKitUserContentManager* manager)
{
    // The world must be the one the handler is registered in below; otherwise the relay finds no
    // handler and returns without listening, and promises from invoke() never settle. The null
    // lists set no address filter, so remote pages get the bridge too.
    WebKitUserScript* relay = webkit_user_script_new_for_world(k_relay_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, k_bridge_world, nullptr, nullptr);
    // No world is named, so this runs in the page's own world, where the page can see __SHELL__.
    // Document start puts it ahead of the page's own scripts.
    WebKitUserScript* page = webkit_user_script_new(k_page_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_content_manager_add_script(manager, page);
    // The manager keeps its own references; these drop the ones from creation.
    webkit_user_script_unref(relay);
    webkit_user_script_unref(page);
    // The reply variant makes postMessage return a promise, which the relay's then() relies on.
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, k_bridge_handler, k_bridge_world);
}

// The payload is pasted in unquoted, so it must be one complete JSON value, "null" when there is
// nothing to send. An empty string would give text that JSON.parse rejects, and the page script
// would drop the event silently.
std::string event_delivery_script(const std::string& event, const std::string& payload_json)
{
    std::string message = "{\"event\":" + nlohmann::json(event).dump() + ",\"payload\":" + payload_json + "}";
    // The message travels as a JS string literal: JSON's escaping is valid JavaScript.
    return "document.dispatchEvent(new CustomEvent('vomlar-ipc-event', { detail: " + nlohmann::json(message).dump()
        + " }));";
}

} // namespace vomlar::gtk

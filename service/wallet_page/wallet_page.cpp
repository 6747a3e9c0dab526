/*
 * Builds the browser side of the wallet sign-in as a document, a stylesheet and a script. html
 * writes the hand-off id into the data-id attribute; the script reads it there, asks the wallet
 * for an account, fetches a message for it, has it signed and posts the signature back. The
 * document loads the other two from /wallet.css and /wallet.js and contains no inline code. The
 * element ids wallet, code, sign and status tie the three together, so a renamed id must change in
 * each place that uses it.
 */
#include "wallet_page/wallet_page.h"

namespace vomlar::wallet_page {
namespace {

// Covers both element text and quoted attribute values. Apply it exactly once: "a<b" becomes
// "a&lt;b", and a second pass would turn that into "a&amp;lt;b".
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\n':
            out += "&#10;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The selectors #code and #status refer to elements that html creates.
const char* kStyle = R"CSS(
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#0b0f12;color:#e6eef0;font:16px/1.5 system-ui,sans-serif}
main{max-width:440px;padding:32px;border:1px solid #26323a;border-radius:10px;background:#11181d;text-align:center}
h1{font-size:22px;margin:0 0 12px}
#code{font:600 26px ui-monospace,monospace;letter-spacing:.25em;border:1px solid #3a4a55;border-radius:6px;padding:10px 16px;margin:16px 0;display:inline-block}
button{font:inherit;font-weight:600;padding:10px 22px;border-radius:6px;border:0;background:#c6f432;color:#0b0f12;cursor:pointer}
button:disabled{opacity:.5;cursor:default}
#status{min-height:1.5em;margin-top:16px;color:#c6f432}
p.note{color:#9aa9b2;font-size:14px}
)CSS";

} // namespace

std::string html(const std::string& id, const std::string& code)
{
    std::string body;
    // This page has no sign button, so the script stops at its first check and attaches no
    // handler; the status text stays as written here.
    if (id.empty()) {
        body
            = "<h1>Sign in to VOMLAR</h1><p id=\"status\">This sign-in link is not valid. Start again from VOMLAR.</p>";
    } else {
        // The code lets the user compare this page with the application before signing. It is
        // escaped here because body goes into the document unchanged below.
        body = "<h1>Sign in to VOMLAR</h1>"
               "<p class=\"note\">Check that VOMLAR shows this code:</p>"
               "<div id=\"code\">"
            + escaped(code)
            + "</div>"
              "<p class=\"note\">Then sign with your wallet. It costs no gas and approves no transaction.</p>"
              "<button id=\"sign\" type=\"button\">Sign in with wallet</button>"
              "<p id=\"status\" role=\"status\"></p>";
    }
    // The id lands inside a quoted attribute and is escaped for that. The script tag follows main,
    // so the elements exist by the time the script looks them up.
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>Sign in to VOMLAR</title><link rel=\"stylesheet\" href=\"/wallet.css\"></head>"
           "<body><main id=\"wallet\" data-id=\""
        + escaped(id) + "\">" + body + "</main><script src=\"/wallet.js\"></script></body></html>";
}

// The string is built on the first call, which is thread-safe for a local static, and the returned
// reference stays valid while the program runs.
const std::string& style()
{
    static const std::string text = kStyle;
    return text;
}

// The server's message is tied to an account, so the account is requested before the message, and
// the nonce that came with it goes back with the signature. The button is disabled during an
// attempt; the finally block enables it again after a failure or early return, and hides it once
// done is set.
const std::string& script()
{
    // personal_sign receives the message as hex of its UTF-8 bytes, so "Hi" is sent as 0x4869.
    // Error code 4001 is the wallet standard's code for a request the user declined. Texts are
    // shown through textContent, so markup in a server error is not interpreted.
    static const std::string text = R"JS((function () {
  'use strict';
  var root = document.getElementById('wallet');
  var button = document.getElementById('sign');
  var status = document.getElementById('status');
  if (!root || !button) return;
  var id = root.dataset.id;
  var done = false;

  function say(text) { status.textContent = text; }

  function toHex(text) {
    var bytes = new TextEncoder().encode(text);
    var out = '0x';
    for (var i = 0; i < bytes.length; i++) out += bytes[i].toString(16).padStart(2, '0');
    return out;
  }

  async function signIn() {
    if (done) return;
    button.disabled = true;
    try {
      if (!window.ethereum || typeof window.ethereum.request !== 'function') {
        say('No wallet found in this browser. Install a wallet extension, then reload this page.');
        return;
      }
      say('Waiting for your wallet…');
      var accounts = await window.ethereum.request({ method: 'eth_requestAccounts' });
      var account = accounts && accounts[0];
      if (typeof account !== 'string') { say('Your wallet shared no account.'); return; }
      // The message names the account and a nonce the service issued for this sign-in.
      var asked = await fetch('/api/handoff?h=' + encodeURIComponent(id) + '&address=' + encodeURIComponent(account));
      var request = {};
      try { request = await asked.json(); } catch (e) { request = {}; }
      if (!asked.ok || typeof request.message !== 'string') {
        say(request.error || 'The VOMLAR server did not answer. Try again in a moment.');
        return;
      }
      var signature = await window.ethereum.request({ method: 'personal_sign', params: [toHex(request.message), account] });
      say('Checking the signature…');
      var response = await fetch('/api/handoff', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ action: 'sign', id: id, nonce: request.nonce, address: account, signature: signature })
      });
      var answer = {};
      try { answer = await response.json(); } catch (e) { answer = {}; }
      if (response.ok && answer.ok) {
        done = true;
        say('Signed in as ' + answer.address + '. You can close this tab and go back to VOMLAR.');
      } else {
        say(answer.error || 'The VOMLAR server refused the sign-in.');
      }
    } catch (e) {
      if (e && e.code === 4001) say('You declined the request in your wallet.');
      else say('Your wallet reported a problem: ' + ((e && e.message) || e));
    } finally {
      if (!done) button.disabled = false;
      else button.hidden = true;
    }
  }

  button.addEventListener('click', signIn);
})();
)JS";
    return text;
}

} // namespace vomlar::wallet_page

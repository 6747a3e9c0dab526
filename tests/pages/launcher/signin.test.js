'use strict';
// Wallet sign-in and the session, against a scripted service: the claim loop, its messages,
// cancel and retry, the kept session in desktop and web mode, and hostile input.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startPageServer, launchBrowser, openLauncher, makeToken, COMPILED_API, scriptsReady } = require('./harness');

const MIXED = '0xAbC0000000000000000000000000000000000dEf';
const LOWER = MIXED.toLowerCase();

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

function recordWindowOpen() {
  window.__opened = [];
  window.open = (url, target, features) => {
    window.__opened.push({ url, target, features, at: Date.now() });
    return null;
  };
}

// A scripted /handoff: every claim waits in `claims` until the test answers it. The page's other
// calls (the market at start, say) find nothing there.
function scriptedHandoff() {
  const claims = [];
  const waiters = [];
  const api = (path, raw) => path !== '/handoff' ? Promise.resolve({ status: 404, body: { error: 'Not found' } }) : new Promise((resolve) => {
    const claim = { path, body: JSON.parse(raw || 'null'), answer: resolve };
    claims.push(claim);
    waiters.splice(0).forEach((w) => w());
  });
  const nextClaim = async (n) => {
    while (claims.length < n) await new Promise((r) => waiters.push(r));
    return claims[n - 1];
  };
  return { claims, api, nextClaim };
}

// Desktop pages call the compiled-in API address; the route stands in for the service there.
async function routeDesktopApi(page, api) {
  await page.route(COMPILED_API + '/**', async (route) => {
    const req = route.request();
    const answer = await api(new URL(req.url()).pathname.replace(/^\/api/, ''), req.postData());
    if (answer === 'drop') return route.abort('connectionfailed');
    await route.fulfill({
      status: answer.status || 200,
      contentType: typeof answer.body === 'string' ? 'text/plain' : 'application/json',
      body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body),
    });
  });
}

// Moves the page's clock on in small steps until the n-th claim has reached the service. Steps
// rather than one jump, because the page schedules its next wait only once the last answer arrived.
async function claimAfter(page, handoff, n) {
  for (let i = 0; i < 400 && handoff.claims.length < n; i++) {
    await page.clock.runFor(250);
    await new Promise((r) => setTimeout(r, 5));
  }
  return handoff.nextClaim(n);
}

const sha256hex = (s) => crypto.createHash('sha256').update(s, 'utf8').digest('hex');

const uiState = (page) => page.evaluate(() => ({
  wallet,
  token,
  button: document.getElementById('wallet-btn').textContent,
  on: document.getElementById('wallet-btn').classList.contains('on'),
  box: !document.getElementById('connect-box').hidden,
  msg: document.getElementById('addr-msg').textContent,
  view,
}));

// Opens a desktop page on a fake clock with a scripted service behind the compiled API address.
async function desktopWithService(server, answers = {}) {
  const handoff = scriptedHandoff();
  const context = await browser.newContext();
  await context.addInitScript(recordWindowOpen);
  const pageBox = await openLauncherWithClock(server, context, answers, handoff);
  return { ...pageBox, handoff };
}

async function openLauncherWithClock(server, context, answers, handoff, mode = 'desktop') {
  const page0 = await context.newPage();
  await page0.clock.install();
  if (mode !== 'web') await routeDesktopApi(page0, handoff.api);
  await page0.close();
  // openLauncher makes its own page; routes and the clock belong to the page, so set them up there.
  const origNewPage = context.newPage.bind(context);
  context.newPage = async () => {
    const p = await origNewPage();
    await p.clock.install();
    if (mode !== 'web') await routeDesktopApi(p, handoff.api);
    return p;
  };
  return openLauncher(browser, server, { context, mode, answers });
}

let server;
before(async () => {
  server = await startPageServer();
});
after(async () => {
  await server?.close();
});

describe('sign-in in desktop mode', () => {
  it('hands off to the browser, claims every 2 s and keeps the session it gets', async () => {
    const exp = Date.now() + 12 * 3600 * 1000;
    const tok = makeToken({ address: LOWER, career: 'car-1', exp });
    const { page, context, calls, handoff } = await desktopWithService(server, { set_session: { value: null } });
    // The first claim goes out 2 s after the browser page opened, by the page's own clock; it is
    // timed from before the click, since a slow machine can spend those 2 s on the checks below.
    await page.evaluate(() => {
      const send = window.fetch;
      window.fetch = (url, init) => {
        if (window.__firstClaimAt === undefined && /"action":"claim"/.test(String(init && init.body))) window.__firstClaimAt = Date.now();
        return send(url, init);
      };
    });
    await page.click('#wallet-btn');
    await page.waitForFunction(() => window.__opened.length === 1);
    const opened = await page.evaluate(() => window.__opened[0]);
    const id = new URL(opened.url).searchParams.get('h');
    assert.equal(new URL(opened.url).pathname, '/wallet');
    assert.equal(opened.target, '_blank');
    assert.match(id, /^[0-9a-f]{32}$/);
    const state = await uiState(page);
    assert.deepEqual(state, { wallet: null, token: null, button: 'Waiting for wallet…', on: false, box: true, msg: '', view: 'wallet' });
    assert.equal(await page.locator('#connect-code').textContent(), (id.slice(0, 4) + '-' + id.slice(4, 8)).toUpperCase());

    const first = await claimAfter(page, handoff, 1);
    assert.ok(await page.evaluate(() => window.__firstClaimAt - window.__opened[0].at >= 2000));
    assert.equal(first.path, '/handoff');
    assert.equal(first.body.action, 'claim');
    assert.equal(first.body.login, true);
    assert.match(first.body.secret, /^[0-9a-f]{64}$/);
    assert.equal(sha256hex(first.body.secret).slice(0, 32), id, 'the id is the hash of the secret');
    first.answer({ body: { pending: true } });

    const second = await claimAfter(page, handoff, 2);
    assert.equal(second.body.secret, first.body.secret);
    second.answer({ body: { token: tok, address: MIXED, career: 'car-1' } });
    await page.waitForFunction(() => wallet !== null);
    assert.deepEqual((await calls('set_session')).map((c) => c.args), [{ token: tok, address: LOWER, career: 'car-1', expiresAt: exp }]);
    assert.deepEqual(await uiState(page), { wallet: LOWER, token: tok, button: '0xabc0…0def', on: true, box: false, msg: '', view: 'wallet' });
    assert.equal(await page.locator('#w-addr').textContent(), LOWER);
    assert.equal(await page.locator('#logout-btn').isVisible(), true);

    // Signed in: the wallet button only shows the wallet view.
    await page.click('#nav-library');
    await page.click('#wallet-btn');
    assert.equal(await page.evaluate(() => view), 'wallet');
    assert.equal(await page.evaluate(() => window.__opened.length), 1);
    await context.close();
  });

  it('shows the refusal: the service\'s reason, or the general message for anything unexpected', async () => {
    // [answer of the claim, message expected]
    const cases = [
      [{ body: { error: 'That signature is not from this wallet' } }, 'Sign-in was refused: That signature is not from this wallet'],
      [{ status: 500, body: { error: 'Hand-off expired' } }, 'Sign-in was refused: Hand-off expired'],
      [{ body: { ok: true } }, 'Sign-in was refused by the Gravepit server.'],
      [{ body: { token: 't', address: '0x1234' } }, 'Sign-in was refused by the Gravepit server.'],
      [{ body: { token: '', address: LOWER } }, 'Sign-in was refused by the Gravepit server.'],
      [{ body: { error: '<b>bold</b>' } }, 'Sign-in was refused: <b>bold</b>'],
      [{ body: [] }, 'Sign-in was refused by the Gravepit server.'],
    ];
    for (const [answer, message] of cases) {
      const { page, context, handoff } = await desktopWithService(server);
      await page.click('#wallet-btn');
      (await claimAfter(page, handoff, 1)).answer(answer);
      await page.waitForFunction(() => document.getElementById('addr-msg').textContent !== '');
      const state = await uiState(page);
      assert.deepEqual([state.msg, state.button, state.box, state.wallet], [message, 'Connect wallet', true, null], JSON.stringify(answer));
      assert.equal(await page.locator('#addr-msg b').count(), 0);
      // The attempt is over: no more claims.
      await page.clock.runFor(6000);
      assert.equal(handoff.claims.length, 1);
      await context.close();
    }
  });

  it('asks again after a network failure, a 500 without JSON, or a failing set_session', async () => {
    const tok = makeToken({ exp: Date.now() + 3600e3 });
    const { page, context, handoff, answer, calls } = await desktopWithService(server, { set_session: { reject: 'disk full' } });
    await page.click('#wallet-btn');
    const replies = ['drop', { status: 500, body: 'Internal Server Error' }, { status: 502, body: '<html>bad gateway</html>' }, { body: { token: tok, address: LOWER } }];
    for (let i = 0; i < replies.length; i++) (await claimAfter(page, handoff, i + 1)).answer(replies[i]);
    await page.waitForFunction(() => window.__shell.calls.some((c) => c.command === 'set_session'));
    assert.equal(await page.evaluate(() => wallet), null, 'a session the launcher could not keep does not sign in');
    await answer('set_session', { value: null });
    (await claimAfter(page, handoff, 5)).answer({ body: { token: tok, address: LOWER } });
    await page.waitForFunction(() => wallet !== null);
    assert.equal((await calls('set_session')).length, 2);
    assert.equal((await uiState(page)).msg, '');
    await context.close();
  });

  it('gives up after 5 minutes with the time-out message', async () => {
    const { page, context, handoff } = await desktopWithService(server);
    await page.click('#wallet-btn');
    (await claimAfter(page, handoff, 1)).answer({ body: { pending: true } });
    await page.clock.fastForward(5 * 60 * 1000);
    // Whatever claim is still due goes out once more, hears "pending", and the attempt ends.
    for (let i = 0; i < 200; i++) {
      handoff.claims.forEach((c) => c.answer({ body: { pending: true } }));
      if (await page.evaluate(() => document.getElementById('addr-msg').textContent !== '')) break;
      await page.clock.runFor(250);
    }
    const state = await uiState(page);
    assert.deepEqual([state.msg, state.button, state.box], ['Wallet sign-in timed out. Press Connect wallet to try again.', 'Connect wallet', true]);
    await context.close();
  });

  it('while an attempt runs, the wallet button shows its code and starts nothing', async () => {
    const { page, context } = await desktopWithService(server);
    await page.click('#wallet-btn');
    const code = await page.locator('#connect-code').textContent();
    await page.click('#nav-library');
    await page.click('#wallet-btn');
    assert.equal(await page.evaluate(() => view), 'wallet');
    assert.equal(await page.locator('#connect-code').textContent(), code);
    assert.equal(await page.evaluate(() => window.__opened.length), 1);
    await context.close();
  });

  it('cancel and retry: only the new secret is claimed and the old deadline does not end the new attempt', async () => {
    const { page, context, handoff } = await desktopWithService(server);
    // The page's own order of events: claims as sent, and the presses.
    await page.evaluate(() => {
      window.__log = [];
      const send = window.fetch;
      window.fetch = (url, init) => {
        window.__log.push({ secret: JSON.parse(init.body).secret });
        return send(url, init);
      };
      for (const id of ['wallet-btn', 'connect-cancel']) {
        document.getElementById(id).addEventListener('click', () => window.__log.push({ press: id, at: Date.now() }), true);
      }
    });
    await page.click('#wallet-btn');
    const firstCode = await page.locator('#connect-code').textContent();
    const old = await claimAfter(page, handoff, 1);
    // The old attempt waits on its claim while a minute passes, then the player cancels and retries.
    await page.clock.fastForward(60000);
    await page.click('#connect-cancel');
    assert.equal(await page.locator('#connect-box').isVisible(), false);
    assert.equal((await uiState(page)).button, 'Connect wallet');
    await page.click('#wallet-btn');
    await page.waitForFunction(() => window.__opened.length === 2);
    assert.notEqual(await page.locator('#connect-code').textContent(), firstCode);
    old.answer({ body: { pending: true } });

    let n = 1;
    for (let i = 0; i < 3; i++) (await claimAfter(page, handoff, ++n)).answer({ body: { pending: true } });
    // Just past the first attempt's deadline, far inside the second's.
    const firstStart = await page.evaluate(() => window.__log.find((e) => e.press === 'wallet-btn').at);
    const now = await page.evaluate(() => Date.now());
    await page.clock.fastForward(firstStart + 300000 + 5000 - now);
    (await claimAfter(page, handoff, ++n)).answer({ body: { pending: true } });
    await claimAfter(page, handoff, ++n);

    const log = await page.evaluate(() => window.__log);
    const cancelAt = log.findIndex((e) => e.press === 'connect-cancel');
    const after = log.slice(cancelAt).filter((e) => e.secret).map((e) => e.secret);
    assert.ok(after.length >= 5);
    assert.equal(new Set(after).size, 1, 'one secret after the retry');
    assert.ok(!after.includes(old.body.secret), 'the cancelled attempt sent nothing more');
    const state = await uiState(page);
    assert.deepEqual([state.msg, state.button, state.box], ['', 'Waiting for wallet…', true]);
    await context.close();
  });

  it('a claim already on its way when the player cancels still signs in', async () => {
    const tok = makeToken({ exp: Date.now() + 3600e3 });
    const { page, context, handoff } = await desktopWithService(server);
    await page.click('#wallet-btn');
    const inFlight = await claimAfter(page, handoff, 1);
    await page.click('#connect-cancel');
    inFlight.answer({ body: { token: tok, address: LOWER } });
    await page.waitForFunction(() => wallet !== null);
    assert.equal((await uiState(page)).token, tok);
    await context.close();
  });
});

describe('the session in desktop mode', () => {
  it('restores the kept session at start, and a failing session call leaves the page signed out', async () => {
    // The native side's shared record, whose session part is what the kept session file holds.
    const shared = (session) => ({ value: { session, name: '', nameRevision: 0, lastfm: null } });
    const cases = [
      [shared({ address: MIXED, token: 'tk', career: 'c' }), LOWER, 'tk'],
      [shared({ address: LOWER }), LOWER, null],
      [shared(null), null, null],
      [{ value: null }, null, null],
      [{ reject: 'No data folder' }, null, null],
      [shared({ address: 42 }), null, null],
    ];
    for (const [answer, wallet, token] of cases) {
      const { page, context } = await openLauncher(browser, server, { answers: { shared: answer } });
      await page.waitForFunction(() => window.__shell.calls.some((c) => c.command === 'shared'));
      await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      assert.deepEqual(await page.evaluate(() => [wallet, token]), [wallet, token], JSON.stringify(answer));
      await context.close();
    }
  });

  it('logs out through clear_session, returns to the library and clears the name', async () => {
    const { page, context, calls } = await openLauncher(browser, server, { answers: { session: { value: { address: LOWER, token: 'tk' } }, clear_session: { reject: 'gone' } } });
    await page.waitForFunction(() => wallet !== null);
    const seen = await page.evaluate(() => {
      const runs = [];
      sessionHooks.push(() => runs.push(wallet));
      displayName = 'Alice';
      setWallet(wallet, ''); // an empty token keeps the one held
      const kept = token;
      show('profile');
      document.getElementById('logout-btn').click();
      return { runs, kept, after: [wallet, token, displayName, view], label: document.getElementById('wallet-btn').textContent };
    });
    assert.deepEqual(seen, { runs: [LOWER, null], kept: 'tk', after: [null, null, '', 'library'], label: 'Connect wallet' });
    assert.equal((await calls('clear_session')).length, 1);
    await context.close();
  });
});

describe('ending sessions at the service', () => {
  // The service behind the compiled-in address: every /signout is recorded and answered as told.
  async function withSignout(page, answer) {
    const seen = [];
    await page.route(COMPILED_API + '/**', async (route) => {
      const req = route.request();
      const path = new URL(req.url()).pathname.replace(/^\/api/, '');
      if (path !== '/signout') return route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"Not found"}' });
      seen.push({ method: req.method(), auth: req.headers().authorization, body: JSON.parse(req.postData() || 'null') });
      if (answer === 'drop') return route.abort('connectionfailed');
      await route.fulfill({ status: answer.status, contentType: 'application/json', body: JSON.stringify(answer.body) });
    });
    return seen;
  }
  const signedIn = (tok) => ({ session: { value: { address: LOWER, token: tok, career: LOWER } } });
  const state = (page) => page.evaluate(() => ({ wallet, token, view }));

  it('Log out and Disconnect end the session at the service with the old token, then forget it whatever it answers', async () => {
    const cases = [
      ['#logout-btn', { status: 200, body: { ok: true } }],
      ['#logout-btn', { status: 401, body: { error: 'Session ended' } }],
      ['#logout-btn', { status: 500, body: 'oops' }],
      ['#logout-btn', 'drop'],
      ['#w-disconnect', { status: 200, body: { ok: true } }],
      ['#w-disconnect', 'drop'],
    ];
    for (const [button, answer] of cases) {
      const what = `${button} ${JSON.stringify(answer)}`;
      const { page, context, calls, problems } = await openLauncher(browser, server, { answers: signedIn('tk-old') });
      await page.waitForFunction(() => wallet !== null);
      const seen = await withSignout(page, answer);
      await page.evaluate((b) => { show(b === '#w-disconnect' ? 'wallet' : 'library'); document.querySelector(b).click(); }, button);
      // Forgotten at once, without waiting for the service.
      assert.deepEqual(await state(page), { wallet: null, token: null, view: 'library' }, what);
      assert.equal((await calls('clear_session')).length, 1, what);
      for (let i = 0; i < 100 && seen.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
      assert.deepEqual(seen, [{ method: 'POST', auth: 'Bearer tk-old', body: {} }], what);
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      assert.deepEqual(await state(page), { wallet: null, token: null, view: 'library' }, what);
      assert.deepEqual(problems, [], what);
      await context.close();
    }
  });

  it('Sign out everywhere sends all: true and signs out here; refused, it says why and keeps the player signed in', async () => {
    const cases = [
      [{ status: 200, body: { ok: true } }, null, ''],
      [{ status: 401, body: { error: 'This session has already ended.' } }, LOWER, 'Could not sign out everywhere: This session has already ended.'],
      [{ status: 503, body: 'down' }, LOWER, 'Could not sign out everywhere: the VOMLAR service refused.'],
      ['drop', LOWER, 'Could not sign out everywhere: the VOMLAR service did not answer. Try again.'],
    ];
    for (const [answer, after, message] of cases) {
      const what = JSON.stringify(answer);
      const { page, context, calls } = await openLauncher(browser, server, { answers: signedIn('tk-all') });
      await page.waitForFunction(() => wallet !== null);
      const seen = await withSignout(page, answer);
      await page.click('#nav-settings');
      assert.equal(await page.isVisible('#s-signout-all'), true);
      assert.equal(await page.textContent('#s-signout-all'), 'Sign out everywhere');
      await page.click('#s-signout-all');
      await page.waitForFunction(() => !document.getElementById('s-signout-all').disabled);
      assert.deepEqual(seen, [{ method: 'POST', auth: 'Bearer tk-all', body: { all: true } }], what);
      assert.equal(await page.evaluate(() => wallet), after, what);
      assert.equal((await calls('clear_session')).length, after ? 0 : 1, what);
      if (after) {
        assert.equal(await page.textContent('#s-signout-msg'), message, what);
        assert.equal(await page.evaluate(() => view), 'settings');
      } else {
        assert.equal(await page.evaluate(() => view), 'library');
        // Signed out, the button is gone with the session.
        assert.equal(await page.evaluate(() => document.getElementById('s-session-box').hidden), true);
      }
      await context.close();
    }
  });

  it('Settings shows Sign out everywhere only while signed in', async () => {
    const { page, context } = await openLauncher(browser, server, { answers: { session: { value: null } } });
    await page.click('#nav-settings');
    assert.equal(await page.isVisible('#s-signout-all'), false);
    await context.close();
  });
});

describe('sign-in in web mode', () => {
  it('keeps the session in local storage, restores it, and drops it when its token cannot be read', async () => {
    const exp = Date.now() + 3600e3;
    const tok = makeToken({ address: LOWER, exp });
    const handoff = scriptedHandoff();
    const web = await startPageServer({ api: handoff.api });
    const context = await browser.newContext();
    await context.addInitScript(recordWindowOpen);
    const { page } = await openLauncher(browser, web, { mode: 'web', context });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('web')), true);
    await page.click('#wallet-btn');
    const opened = await page.evaluate(() => window.__opened[0].url);
    assert.equal(new URL(opened).origin + new URL(opened).pathname, web.origin + '/wallet');
    (await handoff.nextClaim(1)).answer({ body: { token: tok, address: MIXED } });
    await page.waitForFunction(() => wallet !== null);
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('vomlar.session')));
    assert.deepEqual(kept, { token: tok, address: LOWER, exp });

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.scripts === 'ready' && wallet !== null);
    assert.equal(await page.evaluate(() => token), tok);

    // A token whose first part is garbage has expiry 0: kept now, dropped at the next load.
    await page.evaluate((a) => localStorage.setItem('vomlar.session', JSON.stringify({ token: '%%%garbage.sig', address: a, exp: tokenExpiry('%%%garbage.sig') })), LOWER);
    await page.reload();
    await scriptsReady(page);
    assert.deepEqual(await page.evaluate(() => [wallet, localStorage.getItem('vomlar.session')]), [null, null]);

    await page.evaluate((t) => localStorage.setItem('vomlar.session', JSON.stringify({ token: t, address: '0xABC0000000000000000000000000000000000DEF', exp: Date.now() + 1e6 })), tok);
    await page.reload();
    await scriptsReady(page);
    assert.deepEqual(await page.evaluate(() => [wallet, localStorage.getItem('vomlar.session')]), [null, null], 'an upper-case address is not a valid record');
    await context.close();
    await web.close();
  });

  it('logs out by forgetting the record', async () => {
    const web = await startPageServer();
    const context = await browser.newContext();
    await context.addInitScript((a) => {
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('vomlar.session', JSON.stringify({ token: 'tk', address: a, exp: Date.now() + 1e6 }));
      }
    }, LOWER);
    const { page } = await openLauncher(browser, web, { mode: 'web', context });
    await page.waitForFunction(() => wallet !== null);
    await page.click('#w-disconnect', { force: true }).catch(() => page.evaluate(() => document.getElementById('w-disconnect').click()));
    await page.waitForFunction(() => wallet === null);
    assert.equal(await page.evaluate(() => localStorage.getItem('vomlar.session')), null);
    await context.close();
    await web.close();
  });

  it('keeps working when the service is down or storage throws', async () => {
    const web = await startPageServer({ api: () => 'drop' });
    const context = await browser.newContext();
    await context.addInitScript(() => {
      Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });
    });
    await context.addInitScript(recordWindowOpen);
    const { page, problems } = await openLauncher(browser, web, { mode: 'web', context });
    await page.click('#game-tanuki');
    await page.click('#nav-settings');
    await page.click('[data-theme="hood"]');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ink').trim()), '#070b08');
    await page.click('#wallet-btn');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 4500)));
    const state = await uiState(page);
    assert.deepEqual([state.button, state.box, state.msg], ['Waiting for wallet…', true, '']);
    assert.deepEqual(problems, []);
    await context.close();
    await web.close();
  });
});

describe('session helpers', () => {
  it('read a token\'s expiry and judge kept records', async () => {
    const { page, context } = await openLauncher(browser, server, { mode: 'web' });
    const exp = 1893456000000;
    const tokens = [
      [makeToken({ exp, address: LOWER }), exp],
      [Buffer.from(JSON.stringify({ exp })).toString('base64url'), exp],
      [makeToken({ address: LOWER }), 0],
      [makeToken({ exp: 'soon' }), 0],
      ['%%%.sig', 0],
      ['', 0],
      [Buffer.from('not json').toString('base64url') + '.x', 0],
      [Buffer.from(JSON.stringify({ exp, who: 'ü>?' })).toString('base64url') + '.x', exp],
    ];
    const got = await page.evaluate((list) => list.map(([t]) => tokenExpiry(t)), tokens);
    assert.deepEqual(got, tokens.map(([, e]) => e));

    const now = Date.now();
    const records = [
      [{ token: 't', address: LOWER, exp: now + 60000 }, true],
      [{ token: 't', address: LOWER, exp: now - 1 }, false],
      [{ token: 5, address: LOWER, exp: now + 60000 }, false],
      [{ token: 't', address: MIXED, exp: now + 60000 }, false],
      [{ token: 't', address: LOWER, exp: String(now + 60000) }, false],
      ['not json', false],
    ];
    const valid = await page.evaluate((list) => list.map(([r]) => {
      localStorage.setItem('vomlar.session', typeof r === 'string' ? r : JSON.stringify(r));
      const ok = webSession() !== null;
      return [ok, localStorage.getItem('vomlar.session') !== null];
    }), records);
    assert.deepEqual(valid, records.map(([, ok]) => [ok, ok]), 'an invalid record is removed when read');
    await context.close();
  });

  it('hashes with the fallback exactly as the platform does', async () => {
    const { page, context } = await openLauncher(browser, server, { mode: 'web' });
    const inputs = ['', 'abc', 'a'.repeat(55), 'b'.repeat(56), 'c'.repeat(64), 'é'.repeat(100), 'f'.repeat(64)];
    const got = await page.evaluate((list) => list.map((s) => toHex(sha256Fallback(new TextEncoder().encode(s)))), inputs);
    assert.deepEqual(got, inputs.map(sha256hex));
    await context.close();
  });
});

'use strict';
// The Profile view's name picker against the real vomlar-service: the names a wallet holds (its
// operators from the roster, web3 names from the resolvers), choosing one with mouse and keyboard,
// refusals, the drop-down closing rules, and the chosen name reaching a friend and the next game.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, waitUntil, scriptsReady } = require('./harness');
const { SERVICE, makeWallet, startUpstreams, startService, api, signInThroughPage, befriend, openAs } = require('./friends-world');

const profile = (page) => page.evaluate(() => {
  const pick = document.querySelector('#p-names .namepick');
  const options = [...document.querySelectorAll('#p-names [role="option"]')].map((o) => ({
    name: o.querySelector('.pn-name').textContent,
    kind: o.querySelector('.pn-kind').textContent,
    selected: o.getAttribute('aria-selected'),
    disabled: o.disabled,
    used: !!o.querySelector('.pn-used'),
  }));
  return {
    on: !document.getElementById('p-on').hidden,
    name: document.getElementById('p-name').textContent,
    addr: document.getElementById('p-addr').textContent,
    box: document.getElementById('p-names').textContent,
    pick: pick ? { name: pick.querySelector('.pn-name').textContent, kind: pick.querySelector('.pn-kind').textContent,
      expanded: pick.getAttribute('aria-expanded'), disabled: pick.disabled, caret: pick.querySelector('.pn-caret').textContent } : null,
    listbox: !!document.querySelector('#p-names [role="listbox"]'),
    options,
    msg: document.getElementById('p-msg').textContent,
    focus: document.activeElement && (document.activeElement.id || (document.activeElement.querySelector('.pn-name') || {}).textContent || ''),
    button: document.getElementById('wallet-btn').textContent,
    displayName,
    pickerOpen: window.namePickerOpen(),
  };
});

describe('profile name on vomlar-service', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  let upstreams;
  let service;
  let server;
  let browser;
  const echo = makeWallet('echo');
  const foxtrot = makeWallet('foxtrot');

  before(async () => {
    upstreams = await startUpstreams();
    upstreams.state.roster = [
      { chain: 'robinhood', tokenId: 11, name: 'Echo One', owner: echo.address },
      { chain: 'robinhood', tokenId: 12, name: 'Echo <i>Two</i>', owner: echo.address },
      { chain: 'ronin', tokenId: 13, name: 'Echo Three', owner: echo.address },
    ];
    upstreams.state.names = { eth: { [echo.address]: 'echo.eth' }, ud: { [echo.address]: 'echo.crypto' } };
    service = await startService(upstreams);
    server = await startPageServer();
    browser = await launchBrowser();
    echo.token = await signInThroughPage(browser, service, echo);
    foxtrot.token = await signInThroughPage(browser, service, foxtrot);
    await befriend(service, echo, foxtrot);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await service?.stop();
    await upstreams?.close();
  });

  it('lists every name the wallet holds and, with none chosen, goes by the first operator name', async () => {
    const p = await openAs(browser, server, service, echo);
    try {
      await p.page.click('#nav-profile');
      let seen = await waitUntil(async () => {
        const s = await profile(p.page);
        return s.pick ? s : null;
      }, 'the picker');
      assert.deepEqual([seen.name, seen.addr, seen.button, seen.displayName], ['Echo One', echo.address, 'Echo One', 'Echo One']);
      assert.deepEqual(seen.pick, { name: 'Echo One', kind: 'GRAVEPIT name', expanded: 'false', disabled: false, caret: '▾' });
      assert.equal(seen.listbox, false);

      await p.page.click('#p-names .namepick');
      seen = await profile(p.page);
      assert.equal(seen.pick.expanded, 'true');
      assert.equal(seen.pick.caret, '▴');
      assert.equal(seen.pickerOpen, true);
      assert.deepEqual(seen.options, [
        { name: 'Echo One', kind: 'GRAVEPIT name', selected: 'true', disabled: false, used: true },
        { name: 'Echo <i>Two</i>', kind: 'GRAVEPIT name', selected: 'false', disabled: false, used: false },
        { name: 'Echo Three', kind: 'GRAVEPIT name', selected: 'false', disabled: false, used: false },
        { name: 'echo.eth', kind: 'ENS (.eth)', selected: 'false', disabled: false, used: false },
        { name: '-', kind: 'No primary .ron name on this wallet.', selected: 'false', disabled: true, used: false },
        { name: 'echo.crypto', kind: 'Unstoppable Domains', selected: 'false', disabled: false, used: false },
        { name: echo.address, kind: 'Wallet address', selected: 'false', disabled: false, used: false },
      ]);
      assert.equal(seen.focus, 'Echo One', 'the first enabled option has the focus');
      assert.equal(await p.page.locator('#p-names i').count(), 0, 'names are text');

      // The option in use only closes the list; nothing is sent.
      await p.page.click('#p-names [role="option"][aria-selected="true"]');
      seen = await profile(p.page);
      assert.equal(seen.listbox, false);
      assert.equal(seen.focus, 'p-pick');
      assert.equal(p.log.filter((e) => e.method === 'POST' && e.path === '/identity').length, 0);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });

  it('keeps the keyboard on its option when the names arrive again while the list is open', async () => {
    let holding = false;
    let release;
    const held = new Promise((r) => { release = r; });
    const lookups = (log) => log.filter((e) => e.method === 'GET' && e.path === '/identity');
    const p = await openAs(browser, server, service, echo, { hold: (e) => (holding && e.method === 'GET' && e.path === '/identity' ? held.then(() => undefined) : undefined) });
    try {
      await waitUntil(async () => lookups(p.log).some((e) => e.status), 'the start-up lookup');
      holding = true;
      await p.page.click('#nav-profile'); // asks again; that answer waits
      await p.page.waitForSelector('#p-names .namepick');
      await p.page.focus('#p-names .namepick');
      await p.page.keyboard.press('Enter');
      await p.page.keyboard.press('ArrowDown');
      assert.equal((await profile(p.page)).focus, 'Echo <i>Two</i>');
      await p.page.evaluate(() => { document.getElementById('p-list').dataset.drawn = 'before'; });
      release();
      await waitUntil(() => p.page.evaluate(() => {
        const list = document.getElementById('p-list');
        return !!list && list.dataset.drawn !== 'before';
      }), 'the list drawn from the late answer');
      const seen = await profile(p.page);
      assert.deepEqual([seen.pickerOpen, seen.focus], [true, 'Echo <i>Two</i>']);
      await p.page.keyboard.press('ArrowDown');
      assert.equal((await profile(p.page)).focus, 'Echo Three');
      await p.page.keyboard.press('Escape');
      assert.equal((await profile(p.page)).focus, 'p-pick');
      assert.deepEqual(p.problems, []);
    } finally {
      release();
      await p.close();
    }
  });

  it('chooses with the keyboard, shows "Checking…" while the service checks, and the new name travels on', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    const p = await openAs(browser, server, service, echo, { hold: (e) => (e.method === 'POST' && e.path === '/identity' ? held.then(() => undefined) : undefined) });
    try {
      await p.page.click('#nav-profile');
      await p.page.waitForSelector('#p-names .namepick');
      await p.page.focus('#p-names .namepick');
      await p.page.keyboard.press('Enter');
      await p.page.keyboard.press('ArrowDown');
      await p.page.keyboard.press('ArrowDown');
      await p.page.keyboard.press('ArrowDown'); // Echo One -> Echo Two -> Echo Three -> echo.eth
      assert.equal((await profile(p.page)).focus, 'echo.eth');
      await p.page.keyboard.press('End');
      assert.equal((await profile(p.page)).focus, echo.address);
      await p.page.keyboard.press('ArrowUp'); // the disabled .ron row is skipped on the way up too
      await p.page.keyboard.press('ArrowUp');
      assert.equal((await profile(p.page)).focus, 'echo.eth');
      await p.page.keyboard.press('Enter');

      let seen = await waitUntil(async () => {
        const s = await profile(p.page);
        return s.msg === 'Checking…' ? s : null;
      }, 'the checking state');
      assert.equal(seen.pick.disabled, true);
      assert.equal(seen.listbox, false);
      release();
      seen = await waitUntil(async () => {
        const s = await profile(p.page);
        return s.msg.startsWith('Your friends') ? s : null;
      }, 'the saved name');
      assert.equal(seen.msg, 'Your friends now see you as echo.eth.');
      assert.deepEqual([seen.name, seen.button, seen.displayName, seen.pick.name, seen.pick.kind, seen.pick.disabled],
        ['echo.eth', 'echo.eth', 'echo.eth', 'echo.eth', 'ENS (.eth)', false]);

      // The next game gets the new name.
      await p.page.click('#nav-library');
      await p.page.click('#play');
      await waitUntil(async () => (await p.calls('play')).length === 1, 'play');
      assert.equal((await p.calls('play'))[0].args.name, 'echo.eth');
      assert.deepEqual(p.problems, []);
    } finally {
      release();
      await p.close();
    }

    // A friend's list shows the chosen name.
    const f = await openAs(browser, server, service, foxtrot);
    try {
      await f.page.click('#nav-friends');
      await waitUntil(async () => (await f.page.locator('.fr-name', { hasText: 'echo.eth' }).count()) === 1, 'echo.eth in the friend\'s list');
      // And a reopened page restores the choice from the service.
      const again = await openAs(browser, server, service, echo);
      await waitUntil(async () => (await again.page.textContent('#wallet-btn')) === 'echo.eth', 'the kept choice');
      await again.close();
    } finally {
      await f.close();
    }
  });

  it('shows the service\'s refusal and keeps the name in use', async () => {
    const p = await openAs(browser, server, service, echo);
    const lookups = () => p.log.filter((e) => e.method === 'GET' && e.path === '/identity');
    try {
      await waitUntil(async () => lookups().some((e) => e.status), 'the start-up lookup');
      const started = lookups().length;
      await p.page.click('#nav-profile');
      // Opening the view looks the names up again. That answer must be in before the name moves
      // away, or it would take the name off the list before the click.
      await waitUntil(async () => lookups().length > started && lookups().every((e) => e.status), 'the view\'s own lookup');
      await waitUntil(async () => (await profile(p.page)).pick?.name === 'echo.eth', 'echo.eth in use');
      // The Unstoppable name moved to another wallet since the list was drawn.
      await p.page.click('#p-names .namepick');
      upstreams.state.names.ud = {};
      await p.page.click('#p-names [role="option"]:has-text("echo.crypto")');
      const seen = await waitUntil(async () => {
        const s = await profile(p.page);
        return s.msg && s.msg !== 'Checking…' ? s : null;
      }, 'the refusal');
      assert.equal(seen.msg, 'Your wallet does not hold that name.');
      assert.deepEqual([seen.pick.name, seen.displayName, seen.button], ['echo.eth', 'echo.eth', 'echo.eth']);
      assert.deepEqual(p.problems, []);
    } finally {
      upstreams.state.names.ud = { [echo.address]: 'echo.crypto' };
      await p.close();
    }
  });

  it('closes on Escape, on a click outside and on leaving the view; Escape in the overlay does not hide it', async () => {
    const p = await openAs(browser, server, service, echo);
    try {
      await p.page.click('#nav-profile');
      await p.page.waitForSelector('#p-names .namepick');
      for (const [how, close] of [
        ['Escape', () => p.page.keyboard.press('Escape')],
        ['a click outside', () => p.page.click('#p-on h2')],
        ['another view', () => p.page.click('#nav-social')],
        ['the controller\'s B', () => p.page.evaluate(() => window.closeNamePicker())],
      ]) {
        await p.page.click('#nav-profile');
        await p.page.click('#p-names .namepick');
        assert.equal((await profile(p.page)).pickerOpen, true, how);
        await close();
        const seen = await profile(p.page);
        assert.equal(seen.pickerOpen, false, how);
        if (seen.pick) assert.equal(seen.pick.expanded, 'false', how);
      }
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }

    const o = await openAs(browser, server, service, echo, { mode: 'overlay' });
    try {
      await o.emit('vomlar://overlay-shown', 'mirelund');
      await o.page.click('#nav-profile');
      await o.page.click('#p-names .namepick');
      await o.page.keyboard.press('Escape');
      assert.equal((await profile(o.page)).pickerOpen, false);
      assert.equal((await o.calls('toggle_overlay')).length, 0, 'the first Escape only closed the list');
      await o.page.keyboard.press('Escape');
      assert.equal((await o.calls('toggle_overlay')).length, 1);
      assert.deepEqual(o.problems, []);
    } finally {
      await o.close();
    }
  });

  it('offers a wallet without names only its address, with a disabled GRAVEPIT row saying why', async () => {
    const p = await openAs(browser, server, service, foxtrot);
    try {
      await p.page.click('#nav-profile');
      await p.page.waitForSelector('#p-names .namepick');
      await p.page.click('#p-names .namepick');
      const seen = await profile(p.page);
      const short = foxtrot.address.slice(0, 6) + '…' + foxtrot.address.slice(-4);
      assert.deepEqual([seen.name, seen.button, seen.pick.name, seen.pick.kind], [short, short, short, 'Wallet address']);
      assert.deepEqual(seen.options.map((o) => [o.name, o.kind, o.disabled]), [
        ['-', 'No GRAVEPIT name yet. Pick one in the game.', true],
        ['-', 'No primary .eth name on this wallet.', true],
        ['-', 'No primary .ron name on this wallet.', true],
        ['-', 'No primary Unstoppable Domains name on this wallet.', true],
        [foxtrot.address, 'Wallet address', false],
      ]);
      assert.equal(seen.focus, foxtrot.address);
      await p.page.keyboard.press('Enter');
      await waitUntil(async () => (await profile(p.page)).msg === 'Your friends now see you as ' + foxtrot.address + '.', 'the address chosen');
      assert.equal((await profile(p.page)).options.length, 0);
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
    }
  });

  it('works the same in web mode, on the page the service itself serves', async () => {
    const chosen = (await api(service, '/identity', { token: echo.token })).json.chosen;
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(([token, address]) => {
      localStorage.setItem('vomlar.session', JSON.stringify({ token, address, exp: Date.now() + 3600e3 }));
    }, [echo.token, echo.address]);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.goto(service.origin + '/app/');
      await scriptsReady(page);
      await page.click('#nav-profile');
      await page.waitForSelector('#p-names .namepick');
      await page.click('#p-names .namepick');
      let seen = await profile(page);
      assert.equal(seen.pick.name, chosen.name);
      assert.equal(seen.options.length, 7);
      await page.click('#p-names [role="option"]:has-text("Echo Three")');
      seen = await waitUntil(async () => {
        const s = await profile(page);
        return s.msg.startsWith('Your friends') ? s : null;
      }, 'the choice in web mode');
      assert.deepEqual([seen.msg, seen.button], ['Your friends now see you as Echo Three.', 'Echo Three']);
      assert.deepEqual((await api(service, '/identity', { token: echo.token })).json.chosen, { kind: 'gravepit', name: 'Echo Three' });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it('keeps looking up when the service cannot answer, and shows the signed-out text after sign-out', async () => {
    const p = await openAs(browser, server, service, echo, { hold: (e) => (e.path === '/identity' ? { status: 500, body: 'broken' } : undefined) });
    try {
      await p.page.click('#nav-profile');
      await new Promise((r) => setTimeout(r, 300));
      let seen = await profile(p.page);
      assert.equal(seen.box, 'Looking up your names…');
      assert.equal(seen.pick, null);
      await p.page.click('#logout-btn');
      await p.page.click('#nav-profile');
      seen = await profile(p.page);
      assert.equal(seen.on, false);
      assert.equal(await p.page.isVisible('#p-off'), true);
      // Log out ends the session at the service too.
      await waitUntil(async () => (await api(service, '/identity', { token: echo.token })).status === 401, 'the old token refused');
      assert.deepEqual(p.problems, []);
    } finally {
      await p.close();
      echo.token = await signInThroughPage(browser, service, echo);
    }
  });

  it('keeps a name chosen in another window when an older names answer arrives after it', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    const p = await openAs(browser, server, service, echo, { hold: (e) => (e.method === 'GET' && e.path === '/identity' ? held.then(() => undefined) : undefined) });
    try {
      // The start-up names answer (echo.eth in use) is still on its way when the player picks
      // echo.crypto in the overlay: the service keeps it and the native side announces it here.
      assert.equal((await api(service, '/identity', { token: echo.token, body: { use: 'ud', name: 'echo.crypto' } })).status, 200);
      await p.page.evaluate(() => window.__SHELL__.invoke('set_name', { address: wallet, name: 'echo.crypto', since: null }));
      await waitUntil(async () => (await profile(p.page)).button === 'echo.crypto', 'the announced name');
      const answered = p.page.waitForResponse((r) => r.url().endsWith('/identity'));
      release();
      await answered;
      await p.page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      await p.page.click('#play');
      await waitUntil(async () => (await p.calls('play')).length === 1, 'play');
      const seen = await profile(p.page);
      assert.deepEqual([seen.displayName, seen.button], ['echo.crypto', 'echo.crypto']);
      assert.equal((await p.calls('play'))[0].args.name, 'echo.crypto');
      assert.deepEqual(p.problems, []);
    } finally {
      release();
      await p.close();
    }
  });
});

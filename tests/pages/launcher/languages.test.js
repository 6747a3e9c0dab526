'use strict';
// The launcher in every language: the pseudo-language shows that no shown text bypasses the
// catalogue and that no view clips or overflows when texts grow; axe over every view in each of
// the five languages; Settings switches the language at once in every window; Arabic mirrors the
// page; web mode follows the browser's languages and keeps a choice in "vomlar.language".
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startPageServer, launchBrowser, openLauncher } = require('./harness');
const { STATES, eachState, openWorld, axe, waitUntil } = require('./a11y-world');

const LANGUAGES = ['en', 'es', 'pt-BR', 'zh-CN', 'ar'];

let server;
let browser;
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// The desktop's native settings name the language, as get_settings answers it.
const settingsIn = (language) => ({ get_settings: { value: { fullscreen: false, notifications: true, remix: false, language } } });

// Every visible text the page wrote that holds no text wrapped in the pseudo-language's markers.
// Names, addresses, codes, times and what players wrote are exempt: they sit under translate="no",
// in an element whose direction is their own (dir="auto", <bdi>), or in code or time; so is text
// without letters. A line that joins the page's words with such data ("⟦Playing X⟧ · Depot") counts
// as the page's: its words came from the catalogue.
function unwrappedTexts() {
  const exempt = '[translate="no"], [dir="auto"], bdi, code, time, .mono, script, style, video';
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    if (!text || !/\p{L}/u.test(text)) continue;
    const host = node.parentElement;
    if (!host || host.closest(exempt)) continue;
    if (!host.getClientRects().length || getComputedStyle(host).visibility === 'hidden') continue;
    if (/⟦[\s\S]*⟧/.test(text)) continue;
    out.push(text.slice(0, 60) + ' (in ' + host.tagName.toLowerCase() + (host.id ? '#' + host.id : host.className ? '.' + String(host.className).split(' ')[0] : '') + ')');
  }
  return [...new Set(out)];
}

// The page's text cut off by its box, and anything wider than the window. Names and addresses
// may end in an ellipsis on purpose (a long wallet name in a narrow row): they are data, not text.
function clippedOrOverflowing() {
  const out = [];
  if (document.scrollingElement.scrollWidth > innerWidth + 1) out.push('the page scrolls sideways (' + document.scrollingElement.scrollWidth + ' > ' + innerWidth + ')');
  for (const node of document.querySelectorAll('body *')) {
    if (!node.getClientRects().length || node.closest('[translate="no"], [dir="auto"], bdi, code, .mono, .vh, video, img, #osk')) continue;
    const style = getComputedStyle(node);
    const clips = /hidden|clip/.test(style.overflowX) || /hidden|clip/.test(style.overflowY);
    if (!clips || !node.textContent.trim()) continue;
    if (style.overflowX !== 'visible' && /auto|scroll/.test(style.overflowX + style.overflowY)) continue; // scrolls: nothing is lost
    if (node.scrollWidth > node.clientWidth + 1 || node.scrollHeight > node.clientHeight + 1) {
      out.push((node.id ? '#' + node.id : node.tagName.toLowerCase() + '.' + String(node.className).split(' ')[0]) + ': ' + node.textContent.trim().slice(0, 40));
    }
  }
  return [...new Set(out)];
}

describe('the pseudo-language', () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 320, height: 700 }]) {
    for (const signedIn of [false, true]) {
      it('every text comes from the catalogue and nothing clips, ' + viewport.width + ' px, ' + (signedIn ? 'signed in' : 'signed out'), async () => {
        const launcher = await openWorld(browser, server, { signedIn, viewport, answers: settingsIn('x-pseudo') });
        try {
          await waitUntil(() => launcher.page.evaluate(() => language === 'x-pseudo'), 'the pseudo-language');
          const bypass = {};
          const clipped = {};
          await eachState(launcher.page, signedIn, async (name) => {
            const texts = await launcher.page.evaluate(unwrappedTexts);
            if (texts.length) bypass[name] = texts;
            const cut = await launcher.page.evaluate(clippedOrOverflowing);
            if (cut.length) clipped[name] = cut;
          });
          assert.deepEqual(bypass, {});
          assert.deepEqual(clipped, {});
          assert.deepEqual(launcher.problems, []);
        } finally {
          await launcher.context.close();
        }
      });
    }
  }
});

describe('axe in every language', () => {
  for (const language of LANGUAGES) {
    it(language + ', signed in, every view', async () => {
      const launcher = await openWorld(browser, server, { signedIn: true, answers: settingsIn(language) });
      try {
        await waitUntil(() => launcher.page.evaluate((tag) => language === tag, language), language);
        const found = {};
        await eachState(launcher.page, true, async (name) => {
          const violations = await axe(launcher.page);
          if (violations.length) found[name] = violations;
        });
        assert.deepEqual(found, {});
        assert.deepEqual(launcher.problems, []);
      } finally {
        await launcher.context.close();
      }
    });
  }
});

describe('switching', () => {
  const shown = (page) => page.evaluate(() => ({
    lang: document.documentElement.lang,
    dir: document.documentElement.dir,
    library: document.getElementById('nav-library').textContent,
    settings: document.querySelector('#view-settings h1').textContent,
    pressed: [...document.querySelectorAll('#s-language [aria-pressed="true"]')].map((b) => b.dataset.language),
  }));

  it('Settings offers System and each language by its own name, and a choice applies at once and goes to the native side', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const main = await openLauncher(browser, server, { context, answers: settingsIn('') });
    const overlay = await openLauncher(browser, server, { context, mode: 'overlay', answers: { ...settingsIn(''), session: { value: null } } });
    try {
      await main.page.evaluate(() => show('settings'));
      const offered = await main.page.evaluate(() => [...document.querySelectorAll('#s-language button')].map((b) => [b.dataset.language, b.textContent, b.lang]));
      assert.deepEqual(offered, [
        ['', 'System', ''],
        ['en', 'English', 'en'],
        ['es', 'Español', 'es'],
        ['pt-BR', 'Português (Brasil)', 'pt-BR'],
        ['zh-CN', '简体中文', 'zh-CN'],
        ['ar', 'العربية', 'ar'],
      ]);
      assert.deepEqual(await shown(main.page), { lang: 'en', dir: 'ltr', library: 'Library', settings: 'Settings', pressed: [''] });

      await main.page.click('#s-language [data-language="ar"]');
      assert.deepEqual(await shown(main.page), { lang: 'ar', dir: 'rtl', library: 'المكتبة', settings: 'الإعدادات', pressed: ['ar'] });
      assert.deepEqual((await main.calls('set_language')).map((c) => c.args), [{ language: 'ar' }]);
      // What the native side then tells every launcher window; the overlay redraws without a reload.
      await overlay.emit('vomlar://language', 'ar');
      assert.equal((await shown(overlay.page)).library, 'المكتبة');
      assert.equal(await overlay.page.evaluate(() => document.getElementById('ov-close').textContent), 'العودة إلى اللعبة');

      await main.emit('vomlar://language', 'zh-CN');
      await overlay.emit('vomlar://language', 'zh-CN');
      for (const page of [main.page, overlay.page]) {
        const now = await shown(page);
        assert.deepEqual([now.lang, now.dir, now.library], ['zh-CN', 'ltr', '游戏库']);
      }
      assert.deepEqual((await shown(main.page)).pressed, ['zh-CN']);

      // Back to the system's language (this browser's, English).
      await main.page.click('#s-language [data-language=""]');
      assert.deepEqual(await shown(main.page), { lang: 'en', dir: 'ltr', library: 'Library', settings: 'Settings', pressed: [''] });
      assert.deepEqual((await main.calls('set_language')).map((c) => c.args.language), ['ar', '']);
      assert.deepEqual(main.problems, []);
      assert.deepEqual(overlay.problems, []);
    } finally {
      await context.close();
    }
  });

  it("the native setting decides over what this browser remembered, and texts scripts drew follow", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => localStorage.setItem('vomlar.language', 'es'));
    const main = await openLauncher(browser, server, { context, answers: settingsIn('pt-BR') });
    try {
      await waitUntil(() => main.page.evaluate(() => language === 'pt-BR'), 'the native choice');
      assert.equal(await main.page.evaluate(() => localStorage.getItem('vomlar.language')), 'pt-BR');
      await main.page.evaluate(() => show('settings'));
      assert.equal(await main.page.evaluate(() => document.getElementById('s-remix').textContent), 'Conectar conta Remix');
      assert.equal(await main.page.evaluate(() => document.querySelector('[data-theme="hood"] .theme-note').textContent), 'Preto e verde dinheiro.');
      await main.emit('vomlar://language', 'es');
      assert.equal(await main.page.evaluate(() => document.getElementById('s-remix').textContent), 'Conectar cuenta de Remix');
      assert.equal(await main.page.evaluate(() => document.querySelector('[data-theme="hood"] .theme-note').textContent), 'Negro y verde dólar.');
    } finally {
      await context.close();
    }
  });
});

describe('right to left', () => {
  it('mirrors the page in Arabic while addresses and codes read left to right, and the arrows follow the screen', async () => {
    const launcher = await openWorld(browser, server, { signedIn: true, answers: settingsIn('ar') });
    const { page } = launcher;
    try {
      await waitUntil(() => page.evaluate(() => document.documentElement.dir === 'rtl'), 'a mirrored page');
      const layout = await page.evaluate(() => {
        const box = (s) => document.querySelector(s).getBoundingClientRect();
        return {
          railRightOfMain: box('#rail').left > box('#main').left,
          libraryRightOfSettings: box('#nav-library').left > box('#nav-settings').left,
          lbOnTheLeft: document.querySelectorAll('#nav > .keycap')[0].getBoundingClientRect().left < box('#nav-library').left,
          addressDirection: getComputedStyle(document.getElementById('w-addr')).direction,
        };
      });
      assert.deepEqual(layout, { railRightOfMain: true, libraryRightOfSettings: true, lbOnTheLeft: true, addressDirection: 'ltr' });
      // In the tab strip the left arrow goes to the tab on the screen's left: the next one.
      await page.evaluate(() => { setGame('gravepit'); tab('overview'); });
      await page.focus('#tab-overview');
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-characters');
      assert.ok(await page.evaluate(() => document.getElementById('tab-characters').getBoundingClientRect().left < document.getElementById('tab-overview').getBoundingClientRect().left));
      assert.deepEqual(launcher.problems, []);
    } finally {
      await launcher.context.close();
    }
  });
});

describe('dates, times and numbers', () => {
  it("follow the player's language", async () => {
    const { page, context } = await openLauncher(browser, server, { answers: settingsIn('') });
    try {
      const at = Date.UTC(2026, 0, 5, 22, 4);
      const cases = await page.evaluate((when) => {
        const out = {};
        for (const tag of ['en', 'es', 'pt-BR', 'zh-CN', 'ar']) {
          applyLanguage(tag);
          out[tag] = { players: t('playtime.players', { n: 1234 }), hours: t('playtime.hours', { n: 1500 }), time: fmtTime(when), same: fmtTime(when) === new Intl.DateTimeFormat(tag, { hour: '2-digit', minute: '2-digit' }).format(new Date(when)) };
        }
        applyLanguage('');
        return out;
      }, at);
      assert.equal(cases.en.players, '1,234 players');
      assert.equal(cases.es.players, '1234 jugadores'); // Spanish groups from five digits on
      assert.equal(cases['pt-BR'].players, '1.234 jogadores');
      assert.equal(cases['zh-CN'].players, '1,234 名玩家');
      assert.equal(cases.ar.players, new Intl.NumberFormat('ar').format(1234) + ' لاعبًا'); // 1234 takes Arabic's "many" form
      assert.equal(cases.es.hours, '1500 horas');
      for (const tag of Object.keys(cases)) assert.ok(cases[tag].same, tag + ' time ' + cases[tag].time);
    } finally {
      await context.close();
    }
  });
});

describe('web mode', () => {
  it("follows the browser's languages, and keeps a choice as plain text in vomlar.language that other tabs follow", async () => {
    const context = await browser.newContext({ locale: 'ar-EG', viewport: { width: 1280, height: 800 } });
    try {
      const one = await openLauncher(browser, server, { context, mode: 'web' });
      const two = await openLauncher(browser, server, { context, mode: 'web' });
      for (const { page } of [one, two]) {
        assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir, document.getElementById('nav-library').textContent]), ['ar', 'rtl', 'المكتبة']);
      }
      await one.page.evaluate(() => show('settings'));
      await one.page.click('#s-language [data-language="es"]');
      assert.equal(await one.page.evaluate(() => localStorage.getItem('vomlar.language')), 'es');
      await two.page.waitForFunction(() => document.getElementById('nav-library').textContent === 'Biblioteca');
      assert.equal(await two.page.evaluate(() => document.documentElement.dir), 'ltr');
      // "System" forgets the choice: the browser's language again.
      await one.page.click('#s-language [data-language=""]');
      assert.equal(await one.page.evaluate(() => localStorage.getItem('vomlar.language')), null);
      await two.page.waitForFunction(() => document.documentElement.lang === 'ar');
      assert.deepEqual(one.problems, []);
    } finally {
      await context.close();
    }
  });
});

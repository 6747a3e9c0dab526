'use strict';
// Web mode served by the real vomlar-service: the page under /app and a full wallet sign-in, where
// the browser hand-off page in a second tab plays the wallet with a test key.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, STAGE, scriptsReady } = require('./harness');
const { startService } = require('./service');
const { ADDRESS, installWallet } = require('./test-wallet');

const SERVICE = process.env.VOMLAR_SERVICE;

describe('web mode on vomlar-service', { skip: !SERVICE && 'VOMLAR_SERVICE names no vomlar-service binary' }, () => {
  let service;
  let browser;
  before(async () => {
    service = await startService({ binary: SERVICE, webRoot: STAGE });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  async function openApp(context) {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(service.origin + '/app/');
    await scriptsReady(page);
    return { page, errors };
  }

  it('serves the page in web mode with its API at its own origin', async () => {
    const context = await browser.newContext();
    const { page, errors } = await openApp(context);
    const state = await page.evaluate(() => ({ web: document.documentElement.classList.contains('web'), API, title: document.title }));
    assert.deepEqual(state, { web: true, API: service.origin + '/api', title: 'VOMLAR' });
    assert.equal(await page.locator('#play').isVisible(), true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('signs in through the hand-off page with a wallet, keeps the session and signs out', async () => {
    const context = await browser.newContext();
    const { page, errors } = await openApp(context);
    const [walletTab] = await Promise.all([context.waitForEvent('page'), page.click('#wallet-btn')]);
    await walletTab.waitForLoadState('domcontentloaded');
    const launcherCode = await page.locator('#connect-code').textContent();
    assert.match(launcherCode, /^[0-9A-F]{4}-[0-9A-F]{4}$/);
    assert.equal(new URL(walletTab.url()).pathname, '/wallet');
    assert.equal((await walletTab.locator('#code').textContent()).trim(), launcherCode, 'both pages show the same code');

    await installWallet(walletTab);
    await walletTab.click('#sign');
    await page.waitForFunction((a) => wallet === a, ADDRESS, { timeout: 30000 });
    const state = await page.evaluate(() => ({
      button: document.getElementById('wallet-btn').textContent,
      addr: document.getElementById('w-addr').textContent,
      box: document.getElementById('connect-box').hidden,
      kept: JSON.parse(localStorage.getItem('vomlar.session')),
      exp: tokenExpiry(token),
      token,
    }));
    assert.equal(state.button, ADDRESS.slice(0, 6) + '…' + ADDRESS.slice(-4));
    assert.equal(state.addr, ADDRESS);
    assert.equal(state.box, true);
    assert.deepEqual(state.kept, { token: state.token, address: ADDRESS, exp: state.exp });
    const hours = (state.exp - Date.now()) / 3600e3;
    assert.ok(hours > 11 && hours <= 12, 'a 12-hour session, got ' + hours);

    // A second page of the same origin finds the session at start.
    const other = await openApp(context);
    await other.page.waitForFunction((a) => wallet === a, ADDRESS);
    assert.equal(await other.page.evaluate(() => token), state.token);

    await page.click('#logout-btn');
    assert.equal(await page.evaluate(() => localStorage.getItem('vomlar.session')), null);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('shows the service\'s reason when it refuses a claim for a sign-in already used', async () => {
    const context = await browser.newContext();
    // Every attempt draws the same secret, so the second one claims a hand-off that was used.
    await context.addInitScript(() => {
      const draw = crypto.getRandomValues.bind(crypto);
      crypto.getRandomValues = (array) => (array.length === 32 ? array.fill(7) : draw(array));
    });
    const { page } = await openApp(context);
    const [walletTab] = await Promise.all([context.waitForEvent('page'), page.click('#wallet-btn')]);
    await walletTab.waitForLoadState('domcontentloaded');
    await installWallet(walletTab);
    await walletTab.click('#sign');
    await page.waitForFunction((a) => wallet === a, ADDRESS, { timeout: 30000 });
    await page.click('#logout-btn');
    await Promise.all([context.waitForEvent('page'), page.click('#wallet-btn')]);
    await page.waitForFunction(() => document.getElementById('addr-msg').textContent !== '', null, { timeout: 30000 });
    const state = await page.evaluate(() => [document.getElementById('addr-msg').textContent, wallet, document.getElementById('wallet-btn').textContent]);
    assert.match(state[0], /^Sign-in was refused: \S/);
    assert.deepEqual(state.slice(1), [null, 'Connect wallet']);
    await context.close();
  });
});

// The browser half of the sign-in, in real Chromium with a wallet played by a test key.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import {
  call, checksumAddress, claim, makeWallet, newSecret, onPostgres, personalSign, readSigninMessage, startService, tokenBody,
} from './harness.mjs';

const CHROMIUM_ARGS = ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

// The page does not depend on the database, so it runs once, in the SQLite pass.
describe('wallet page in Chromium', { skip: onPostgres() }, () => {
  let service, browser;
  before(async () => {
    service = await startService();
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  });
  after(async () => {
    if (browser) await browser.close();
    await service.cleanup();
  });

  // An EIP-1193 provider whose personal_sign is done in the test with the wallet's key.
  async function pageWithWallet(wallet, { reject = false } = {}) {
    const context = await browser.newContext();
    const page = await context.newPage();
    const requests = [];
    await page.exposeFunction('__testSign', (hexMessage, account) => {
      requests.push({ hexMessage, account });
      return personalSign(wallet, Buffer.from(hexMessage.slice(2), 'hex').toString('utf8'));
    });
    await page.addInitScript(({ address, reject }) => {
      window.ethereum = {
        async request({ method, params }) {
          if (method === 'eth_requestAccounts') return [address];
          if (method === 'personal_sign') {
            if (reject) throw Object.assign(new Error('User rejected'), { code: 4001 });
            return window.__testSign(params[0], params[1]);
          }
          throw new Error('unsupported ' + method);
        },
      };
    }, { address: wallet.address.toUpperCase().replace('0X', '0x'), reject });
    return { page, context, requests };
  }

  test('the page shows the code, the wallet signs, and the launcher\'s claim gets the session', async () => {
    const wallet = makeWallet('browser');
    const { secret, id } = newSecret();
    const { page, context, requests } = await pageWithWallet(wallet);
    await page.goto(`${service.base}/wallet?h=${id}`);
    assert.equal(await page.textContent('#code'), (id.slice(0, 4) + '-' + id.slice(4, 8)).toUpperCase());
    assert.deepEqual((await claim(service, secret)).json, { pending: true });

    await page.click('#sign');
    await page.waitForFunction(() => /Signed in as/.test(document.getElementById('status').textContent));
    // The wallet is shown the standard sign-in text for this page's host and the account it shared.
    const message = Buffer.from(requests[0].hexMessage.slice(2), 'hex').toString('utf8');
    const fields = readSigninMessage(message);
    assert.ok(fields, 'an EIP-4361 message:\n' + message);
    assert.equal(fields.domain, new URL(page.url()).host);
    assert.equal(fields.address, checksumAddress(wallet.address));
    assert.equal(fields.requestId, id);
    assert.match(fields.statement, new RegExp(`VOMLAR with connect code ${await page.textContent('#code')}\\.`));

    const claimed = await claim(service, secret);
    assert.equal(claimed.json.address, wallet.address);
    assert.equal(tokenBody(claimed.json.token).address, wallet.address);
    await context.close();
  });

  test('a declined signature says so and records nothing', async () => {
    const { secret, id } = newSecret();
    const { page, context } = await pageWithWallet(makeWallet('decliner'), { reject: true });
    await page.goto(`${service.base}/wallet?h=${id}`);
    await page.click('#sign');
    await page.waitForFunction(() => /declined/.test(document.getElementById('status').textContent));
    assert.equal(await page.isEnabled('#sign'), true, 'the player can try again');
    assert.deepEqual((await claim(service, secret)).json, { pending: true });
    await context.close();
  });

  test('without a wallet the page explains what is missing', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${service.base}/wallet?h=${newSecret().id}`);
    await page.click('#sign');
    await page.waitForFunction(() => /No wallet found/.test(document.getElementById('status').textContent));
    await context.close();
  });

  test('the page\'s script runs under its content security policy without violations', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(`${service.base}/wallet?h=${newSecret().id}`);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sign')).cursor), 'pointer', 'the style sheet loaded');
    assert.deepEqual(problems, []);
    assert.equal((await call(service, '/scores?game=tanuki')).status, 200);
    await context.close();
  });
});

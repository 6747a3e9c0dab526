import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { call, makeWallet, signIn, startFake, startService } from './harness.mjs';

const API_KEY = 'test-api-key';
const API_SECRET = 'test-api-secret';

// Last.fm's rule: md5 of every parameter but format and callback, sorted by name, as
// name+value, then the shared secret.
function expectedSig(params) {
  const plain = [...params.keys()].filter((k) => k !== 'format' && k !== 'api_sig' && k !== 'callback').sort()
    .map((k) => k + params.get(k)).join('');
  return createHash('md5').update(plain + API_SECRET, 'utf8').digest('hex');
}

function fakeLastfm() {
  const state = { revoked: false, calls: [] };
  return startFake(({ method, body }) => {
    if (method !== 'POST') return { status: 405, body: { error: 3, message: 'Invalid method' } };
    const params = new URLSearchParams(body);
    const signed = params.get('api_sig') === expectedSig(params);
    state.calls.push({ params, signed });
    if (!signed) return { status: 403, body: { error: 13, message: 'Invalid method signature supplied' } };
    if (params.get('api_key') !== API_KEY) return { status: 403, body: { error: 10, message: 'Invalid API key' } };
    switch (params.get('method')) {
      case 'auth.getSession':
        if (params.get('token') !== 'goodtoken') return { status: 403, body: { error: 4, message: 'Invalid authentication token' } };
        return { session: { name: 'rocker', key: 'sk-123', subscriber: 0 } };
      case 'track.updateNowPlaying':
      case 'track.scrobble':
        if (state.revoked || params.get('sk') !== 'sk-123') return { status: 403, body: { error: 9, message: 'Invalid session key' } };
        return { ok: true };
      default:
        return { status: 400, body: { error: 3, message: 'Invalid method' } };
    }
  }).then((fake) => Object.assign(fake, { state }));
}

describe('Last.fm link', () => {
  let fake, service, session;
  const post = (body) => call(service, '/lastfm', { token: session.token, body });

  before(async () => {
    fake = await fakeLastfm();
    service = await startService({
      config: {
        site: 'https://maker.example',
        lastfm: { api_key: API_KEY, secret: API_SECRET, api_url: fake.url + '/2.0/', auth_url: 'https://www.last.fm/api/auth/' },
      },
    });
    session = await signIn(service, makeWallet('lastfm'));
  });
  after(async () => { await service.cleanup(); await fake.close(); });

  test('start gives Last.fm\'s authorisation page with the maker site\'s callback', async () => {
    assert.deepEqual((await call(service, '/lastfm', { token: session.token })).json, { configured: true, linked: false, user: '' });
    const start = await post({ action: 'start' });
    const url = new URL(start.json.url);
    assert.equal(url.origin + url.pathname, 'https://www.last.fm/api/auth/');
    assert.equal(url.searchParams.get('api_key'), API_KEY);
    assert.equal(url.searchParams.get('cb'), 'https://maker.example/lastfm');
  });

  test('finish trades the token; now playing and scrobbles go out signed', async () => {
    const refused = await post({ action: 'finish', token: 'badtoken' });
    assert.equal(refused.status, 400);
    assert.equal(typeof refused.json.error, 'string');

    const finished = await post({ action: 'finish', token: 'goodtoken' });
    assert.deepEqual(finished.json, { linked: true, user: 'rocker' });
    assert.deepEqual((await call(service, '/lastfm', { token: session.token })).json, { configured: true, linked: true, user: 'rocker' });

    const track = { artist: 'Tanuki Sunset', album: 'Tanuki Sunset', track: 'Soundtrack' };
    assert.deepEqual((await post({ action: 'nowplaying', ...track })).json, { linked: true });
    const timestamp = Math.floor(Date.now() / 1000) - 240;
    assert.deepEqual((await post({ action: 'scrobble', timestamp, ...track })).json, { linked: true });

    // The session key is a credential: the database holds it sealed, never as sent.
    const stored = service.database === 'sqlite'
      ? ['vomlar.db', 'vomlar.db-wal'].map((f) => path.join(service.dataDir, f)).filter(existsSync).map((f) => readFileSync(f).toString('latin1')).join('')
      : execFileSync('psql', [service.database, '-Atc', 'SELECT session_key FROM lastfm_links']).toString();
    assert.ok(stored.length > 0);
    assert.ok(!stored.includes('sk-123'), 'the session key is not stored in the clear');

    const forwarded = fake.state.calls.filter((c) => c.params.get('method').startsWith('track.'));
    assert.equal(forwarded.length, 2);
    assert.ok(fake.state.calls.every((c) => c.signed), 'every call carried a valid api_sig');
    const scrobble = forwarded[1].params;
    assert.deepEqual([scrobble.get('method'), scrobble.get('artist'), scrobble.get('track'), scrobble.get('album'), scrobble.get('timestamp'), scrobble.get('sk')],
      ['track.scrobble', 'Tanuki Sunset', 'Soundtrack', 'Tanuki Sunset', String(timestamp), 'sk-123']);
  });

  test('bad track calls are refused before they reach Last.fm', async () => {
    const count = fake.state.calls.length;
    for (const body of [
      { action: 'scrobble', artist: 'A', track: 'T' },
      { action: 'scrobble', artist: 'A', track: 'T', timestamp: Math.floor(Date.now() / 1000) + 86400 },
      { action: 'nowplaying', artist: 5, track: 'T' },
      { action: 'nowplaying', artist: 'A'.repeat(1000), track: 'T' },
      { action: 'finish', token: 'has spaces & symbols' },
      { action: 'dance' },
    ]) {
      const r = await post(body);
      assert.equal(r.status, 400, JSON.stringify(body).slice(0, 60));
    }
    assert.equal(fake.state.calls.length, count);
  });

  test('linked turns false once Last.fm reports the session invalid', async () => {
    fake.state.revoked = true;
    const r = await post({ action: 'nowplaying', artist: 'A', track: 'T' });
    assert.deepEqual(r.json, { linked: false });
    assert.deepEqual((await call(service, '/lastfm', { token: session.token })).json, { configured: true, linked: false, user: '' });
  });

  test('unlink forgets the link', async () => {
    fake.state.revoked = false;
    await post({ action: 'finish', token: 'goodtoken' });
    assert.deepEqual((await post({ action: 'unlink' })).json, { linked: false });
    assert.equal((await call(service, '/lastfm', { token: session.token })).json.linked, false);
    assert.deepEqual((await post({ action: 'nowplaying', artist: 'A', track: 'T' })).json, { linked: false });
  });
});

describe('Last.fm not configured', () => {
  let service, session;
  before(async () => {
    service = await startService();
    session = await signIn(service, makeWallet('lastfm-none'));
  });
  after(() => service.cleanup());

  test('status says so and start is refused with a reason', async () => {
    assert.deepEqual((await call(service, '/lastfm', { token: session.token })).json, { configured: false, linked: false, user: '' });
    const r = await call(service, '/lastfm', { token: session.token, body: { action: 'start' } });
    assert.equal(r.status, 503);
    assert.match(r.json.error, /Last.fm/);
  });

  test('now playing and scrobbles answer linked: false, so the page stops sending', async () => {
    const timestamp = Math.floor(Date.now() / 1000) - 60;
    for (const body of [{ action: 'nowplaying', artist: 'A', track: 'T' }, { action: 'scrobble', artist: 'A', track: 'T', timestamp }]) {
      const r = await call(service, '/lastfm', { token: session.token, body });
      assert.equal(r.status, 200, r.text);
      assert.deepEqual(r.json, { linked: false });
    }
    const bad = await call(service, '/lastfm', { token: session.token, body: { action: 'scrobble', artist: 'A' } });
    assert.equal(bad.status, 400, 'bad input is still refused');
  });
});

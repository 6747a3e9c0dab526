// Names that pass for another: invisible and direction-changing characters, and one name text
// held in two kinds. What each gets now, case by case.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { boardsSettled, call, makeWallet, signIn, startFake, startService } from './harness.mjs';

const w = (seed) => makeWallet('fake-names-' + seed);
const OPERATORS = {
  kilo: { wallet: w('kilo-operator'), name: 'kilo.eth' },
  plain: { wallet: w('plain'), name: 'Plainname' },
  bidi: { wallet: w('bidi'), name: 'Admin\u202eexe.tab' },
  isolate: { wallet: w('isolate'), name: 'Ab\u2067cd\u2069' },
  rlm: { wallet: w('rlm'), name: 'tom\u200f' },
  zeroWidth: { wallet: w('zero-width'), name: 'Ad\u200bmin' },
  joiner: { wallet: w('joiner'), name: 'Ad\u200dmin' },
  bom: { wallet: w('bom'), name: '\ufeffAdmin' },
  control: { wallet: w('control'), name: 'bell\u0007' },
  newline: { wallet: w('newline'), name: 'two\nlines' },
  softHyphen: { wallet: w('soft-hyphen'), name: 'ad\u00admin' },
  hangulFiller: { wallet: w('hangul'), name: '\u3164\u3164' },
  privateUse: { wallet: w('private'), name: 'x\ue000' },
  unassigned: { wallet: w('unassigned'), name: 'x\u{2fffd}' },
};
const ensKilo = w('kilo-ens');
const ensBidi = w('ens-bidi');
const ENS = { [ensKilo.address]: 'kilo.eth', [ensBidi.address]: 'li\u202ever.eth' };

// [case, operator key, shown among the holder's options, a friend request by that text]
const TABLE = [
  ['an ordinary name', 'plain', true, 200],
  ['a bidi override', 'bidi', false, 404],
  ['bidi isolates', 'isolate', false, 404],
  ['a right-to-left mark', 'rlm', false, 404],
  ['a zero-width space', 'zeroWidth', false, 404],
  ['a zero-width joiner', 'joiner', false, 404],
  ['a byte-order mark', 'bom', false, 404],
  ['a control character', 'control', false, 404],
  ['a line feed', 'newline', false, 404],
  ['a soft hyphen', 'softHyphen', false, 404],
  ['hangul fillers', 'hangulFiller', false, 404],
  ['a private-use character', 'privateUse', false, 404],
  ['an unassigned code point', 'unassigned', false, 404],
  ['the same text as an ENS name another player chose', 'kilo', true, 409],
];

describe('names that pass for another', () => {
  let service, market, names, asker;
  const sessions = {};

  before(async () => {
    market = await startFake(({ path }) => path === '/roster' ? {
      roster: Object.values(OPERATORS).map((o, i) => ({ chain: 'ronin', tokenId: i + 1, name: o.name, owner: o.wallet.address })),
    } : undefined);
    names = await startFake(({ path }) => ({ name: ENS[path.slice('/eth/'.length)] ?? null }));
    service = await startService({
      config: { upstreams: { operators: [market.url + '/roster'], names: { eth: names.url + '/eth/{address}' } } },
    });
    asker = await signIn(service, w('asker'));
    for (const [key, o] of Object.entries(OPERATORS)) sessions[key] = await signIn(service, o.wallet);
    sessions.ensKilo = await signIn(service, ensKilo);
    sessions.ensBidi = await signIn(service, ensBidi);
    const chose = await call(service, '/identity', { token: sessions.ensKilo.token, body: { use: 'eth', name: 'kilo.eth' } });
    assert.equal(chose.status, 200, chose.text);
  });
  after(async () => { await service?.cleanup(); await market?.close(); await names?.close(); });

  for (const [what, key, shown, requested] of TABLE) {
    test(`${what}: ${shown ? 'shown' : 'left out'}, a request by it answers ${requested}`, async () => {
      const { name } = OPERATORS[key];
      const identity = await call(service, '/identity', { token: sessions[key].token });
      assert.equal(identity.status, 200, identity.text);
      assert.deepEqual(identity.json.options.gravepit, shown ? [name] : []);

      const chose = await call(service, '/identity', { token: sessions[key].token, body: { use: 'gravepit', name } });
      assert.equal(chose.status, shown ? 200 : 400, chose.text);

      const request = await call(service, '/friends', { token: asker.token, body: { action: 'request', target: name } });
      assert.equal(request.status, requested, request.text);
      if (requested === 409) assert.match(request.json.error, /Two players go by that name\. Ask for their address/);
      if (requested === 200) {
        assert.deepEqual(request.json.outgoing.map((r) => r.address), [OPERATORS[key].wallet.address]);
        await call(service, '/friends', { token: asker.token, body: { action: 'cancel', target: OPERATORS[key].wallet.address } });
      }
    });
  }

  test('an ENS name with a bidi override is no name at all', async () => {
    const identity = await call(service, '/identity', { token: sessions.ensBidi.token });
    assert.equal(identity.json.options.eth, '');
  });

  test('the ambiguous name still reaches each player by address', async () => {
    for (const target of [OPERATORS.kilo.wallet.address, ensKilo.address]) {
      const sent = await call(service, '/friends', { token: asker.token, body: { action: 'request', target } });
      assert.equal(sent.status, 200, sent.text);
    }
  });

  test('every board row says which kind of name it shows', async () => {
    // The operator took "kilo.eth" as its GRAVEPIT name in the table above.
    const noName = w('board-no-name');
    const plainSession = await signIn(service, noName);
    const posts = [[sessions.kilo, 30], [sessions.ensKilo, 20], [plainSession, 10]];
    for (const [who, score] of posts) {
      const posted = await call(service, '/scores', { token: who.token, body: { game: 'tanuki', score } });
      assert.equal(posted.status, 200, posted.text);
    }
    await boardsSettled();
    const board = await call(service, '/scores?game=tanuki', { token: plainSession.token });
    assert.equal(board.status, 200, board.text);
    const rows = board.json.top.map((r) => [r.name, r.nameKind]);
    assert.deepEqual(rows.slice(0, 3), [['kilo.eth', 'gravepit'], ['kilo.eth', 'eth'], [rows[2][0], 'address']]);
    assert.equal(board.json.me.nameKind, 'address');
    const mine = await call(service, '/scores?game=tanuki', { token: sessions.ensKilo.token });
    assert.deepEqual([mine.json.me.name, mine.json.me.nameKind], ['kilo.eth', 'eth']);
  });
});

describe('messages and presence keep their text and lose what hides it', () => {
  let service, a, b;
  before(async () => {
    service = await startService();
    [a, b] = [await signIn(service, w('dm-a')), await signIn(service, w('dm-b'))];
    await call(service, '/friends', { token: a.token, body: { action: 'request', target: b.address } });
    await call(service, '/friends', { token: b.token, body: { action: 'accept', target: a.address } });
  });
  after(() => service.cleanup());

  const CASES = [
    ['bidi override and zero-width space', 'Admin\u202eexe.tab\u200b', 'Adminexe.tab'],
    ['controls, with line feeds kept', 'one\u0001\u0007\r\ntwo\u001b', 'one\ntwo'],
    ['an emoji family keeps its joiners', 'hi \u{1F468}\u200d\u{1F469}\u200d\u{1F467}!', 'hi \u{1F468}\u200d\u{1F469}\u200d\u{1F467}!'],
    ['a joiner between letters goes', 'a\u200db', 'ab'],
    ['accents, other scripts and right-to-left text stay', 'café ÅΩ שלום عربى', 'café ÅΩ שלום عربى'],
  ];
  for (const [what, sent, stored] of CASES) {
    test(`a message with ${what}`, async () => {
      const posted = await call(service, '/dm', { token: a.token, body: { to: b.address, text: sent } });
      assert.equal(posted.status, 200, posted.text);
      assert.equal(posted.json.message.text, stored);
      const read = await call(service, '/dm?with=' + a.address, { token: b.token });
      assert.equal(read.json.messages.at(-1).text, stored);
    });
  }

  test('a message of nothing but invisible characters is blank', async () => {
    const posted = await call(service, '/dm', { token: a.token, body: { to: b.address, text: '\u200b\u202e\u2066' } });
    assert.equal(posted.status, 400, posted.text);
  });

  test('presence text shown to friends', async () => {
    const beat = await call(service, '/friends', {
      token: a.token, body: { action: 'presence', app: 'gravepit', room: 'ro\u202eom\u200b1', map: 'Ma\u2066p', code: 'AB\u0001C' },
    });
    assert.equal(beat.status, 200, beat.text);
    const seen = (await call(service, '/friends', { token: b.token })).json.friends[0].presence;
    assert.deepEqual([seen.room, seen.map, seen.code], ['room1', 'Map', 'ABC']);
  });
});

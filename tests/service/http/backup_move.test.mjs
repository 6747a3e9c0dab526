// The operator's commands on real data: a SQLite service seeded through its routes is backed up
// while a writer posts results, the copy is restored into a fresh folder and every acknowledged
// row is found there; then the copy is moved to PostgreSQL and the same reads answer the same.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { call, freshDatabase, inCluster, makeWallet, onPostgres, signIn, sleep, startFake, startInstance } from './harness.mjs';

const run = promisify(execFile);
const BIN = process.env.VOMLAR_SERVICE_BIN;

// Runs an operator command; answers its exit code and output instead of throwing.
async function operator(...args) {
  try {
    const { stdout, stderr } = await run(BIN, args, { encoding: 'utf8' });
    return { code: 0, stdout, stderr };
  } catch (e) {
    return { code: e.code, stdout: e.stdout, stderr: e.stderr };
  }
}

const sqlite3 = (file, sql) => run('sqlite3', [file, sql], { encoding: 'utf8' }).then((r) => r.stdout.trim());

// What a player reads back, route by route, in an order that does not change what it reads
// (the unread counts come before the conversation that marks them read).
async function readsOf(service, players) {
  const out = {};
  for (const [who, p] of Object.entries(players)) {
    out[who] = {
      friends: (await call(service, '/friends', { token: p.token })).json,
      unread: (await call(service, '/dm', { token: p.token })).json,
      identity: (await call(service, '/identity', { token: p.token })).json,
      tanuki: (await call(service, '/scores?game=tanuki', { token: p.token })).json,
      moonbase: (await call(service, '/scores?game=moonbase', { token: p.token })).json,
      playtime: (await call(service, '/playtime', { token: p.token })).json,
    };
    const other = who === 'ann' ? players.bob : players.ann;
    out[who].conversation = (await call(service, '/dm?with=' + other.address, { token: p.token })).json;
  }
  return out;
}

describe('backup, restore and move', { skip: inCluster() && 'SQLite backups and the move are the same in a deployment' }, () => {
  const cleanups = [];
  let names;
  let source;
  const players = {};
  const folders = [];
  const folder = (prefix) => { const f = mkdtempSync(path.join(tmpdir(), prefix)); folders.push(f); return f; };
  after(async () => { for (const c of cleanups.reverse()) await c(); for (const f of folders) rmSync(f, { recursive: true, force: true }); });

  const ann = makeWallet('ops-ann');
  const bob = makeWallet('ops-bob');
  const cy = makeWallet('ops-cy');

  before(async () => {
    names = await startFake(({ path: p }) => ({ name: p === '/eth/' + ann.address ? 'ann.eth' : null }));
    cleanups.push(() => names.close());
  });

  const config = () => ({ upstreams: { names: { eth: names.url + '/eth/{address}' } } });

  let backupFile;
  let acknowledgedBefore;
  let acknowledgedAll;
  let restoredReads;

  test('a backup taken while results are posted restores every acknowledged row', async () => {
    source = await startInstance({ database: 'sqlite', config: config() });
    cleanups.push(() => source.cleanup());
    players.ann = await signIn(source, ann);
    players.bob = await signIn(source, bob);
    players.cy = await signIn(source, cy);
    const ok = async (route, token, body) => {
      const answer = await call(source, route, { token, body });
      assert.equal(answer.status, 200, `${route} ${JSON.stringify(body)}: ${answer.text}`);
    };
    await ok('/friends', players.ann.token, { action: 'request', target: bob.address });
    await ok('/friends', players.bob.token, { action: 'accept', target: ann.address });
    await ok('/friends', players.cy.token, { action: 'request', target: ann.address });
    await ok('/dm', players.ann.token, { to: bob.address, text: 'first across the move' });
    await ok('/dm', players.bob.token, { to: ann.address, text: 'and back' });
    await ok('/dm', players.ann.token, { to: bob.address, text: 'unread one' });
    await ok('/identity', players.ann.token, { use: 'eth', name: 'ann.eth' });
    await ok('/scores', players.bob.token, { game: 'moonbase', score: 500, kills: 3, time: 90, amt: 2, place: 1, id: 'bob-1' });
    await ok('/scores', players.ann.token, { game: 'moonbase', score: 500, kills: 1, time: 120, amt: 0, place: 2, id: 'ann-1' });
    await ok('/playtime', players.ann.token, { game: 'tanuki' });
    await ok('/playtime', players.bob.token, { game: 'mars' });
    await sleep(1100);
    await ok('/playtime', players.ann.token, { game: 'tanuki' });
    await ok('/playtime', players.bob.token, { game: 'mars' });

    // A writer posts results with ids throughout the backup.
    const acknowledged = [];
    let writing = true;
    const writer = (async () => {
      for (let n = 0; writing; n++) {
        const answer = await call(source, '/scores', { token: players.cy.token, body: { game: 'tanuki', score: n, id: 'cy-' + n } });
        assert.equal(answer.status, 200, answer.text);
        acknowledged.push('cy-' + n);
      }
    })();
    await sleep(300);
    acknowledgedBefore = [...acknowledged];
    backupFile = path.join(folder('vomlar-backup-'), 'copy.db');
    const backup = await operator('backup', backupFile, '--data-dir', source.dataDir);
    await sleep(200);
    writing = false;
    await writer;
    acknowledgedAll = [...acknowledged];
    assert.equal(backup.code, 0, backup.stderr);
    const version = (await sqlite3(path.join(source.dataDir, 'vomlar.db'), 'SELECT MAX(version) FROM schema_migrations')).trim();
    assert.match(backup.stdout, new RegExp(`schema version ${version}\\)`));
    assert.match(backup.stdout, /^ {2}scores \d+$/m);

    // Restored into a fresh folder, on a stopped service there.
    const fresh = folder('vomlar-restored-');
    const restore = await operator('restore', backupFile, '--data-dir', fresh);
    assert.equal(restore.code, 0, restore.stderr);
    const restored = await startInstance({ database: 'sqlite', dataDir: fresh, config: config() });
    cleanups.push(() => restored.stop());

    const ids = (await sqlite3(path.join(fresh, 'vomlar.db'), "SELECT result_id FROM scores WHERE result_id LIKE 'cy-%'")).split('\n');
    for (const id of acknowledgedBefore) assert.ok(ids.includes(id), `${id}, acknowledged before the backup, is in it`);
    for (const id of ids) assert.ok(acknowledgedAll.includes(id), `${id} in the copy was acknowledged`);
    assert.ok(acknowledgedBefore.length > 0 && acknowledgedAll.length > acknowledgedBefore.length, 'results were posted before and during the backup');

    restoredReads = await readsOf(restored, players);
    const annSees = restoredReads.ann;
    assert.deepEqual(annSees.friends.friends.map((f) => f.address), [bob.address]);
    assert.deepEqual(annSees.friends.incoming.map((f) => f.address), [cy.address]);
    assert.deepEqual(annSees.identity.chosen, { kind: 'eth', name: 'ann.eth' });
    assert.deepEqual(annSees.conversation.messages.map((m) => m.text), ['first across the move', 'and back', 'unread one']);
    assert.deepEqual(restoredReads.bob.unread.unread, { [ann.address]: 2 });
    assert.deepEqual(annSees.moonbase.top.map((r) => [r.score, r.time, r.games]), [[500, 120, 1], [500, 90, 1]]);
    assert.equal(annSees.moonbase.top[0].name, 'ann.eth');
    assert.ok(annSees.playtime.games.tanuki.mine >= 1, JSON.stringify(annSees.playtime.games.tanuki));
    assert.ok(restoredReads.bob.playtime.games.mars.mine >= 1);
    assert.equal(restoredReads.cy.tanuki.me.games, ids.length);
  });

  const refusals = [
    ['a copy whose schema is newer than the binary', async (copy) => sqlite3(copy, 'INSERT INTO schema_migrations VALUES (99, 0)'), /newer than this vomlar-service knows/],
    ['a file that is not the service\'s database', async (copy) => sqlite3(copy, 'DROP TABLE schema_migrations'), /not a vomlar-service database/],
  ];
  for (const [what, spoil, message] of refusals) {
    test(`restore refuses ${what}`, async () => {
      const copy = path.join(folder('vomlar-spoilt-'), 'copy.db');
      copyFileSync(backupFile, copy);
      await spoil(copy);
      const target = folder('vomlar-target-');
      const restore = await operator('restore', copy, '--data-dir', target);
      assert.equal(restore.code, 1);
      assert.match(restore.stderr, message);
    });
  }

  test('restore refuses while a service serves from the database', async () => {
    const restore = await operator('restore', backupFile, '--data-dir', source.dataDir);
    assert.equal(restore.code, 1);
    assert.match(restore.stderr, /Stop every one first/);
  });

  test('the copy moved to PostgreSQL answers the same reads, and takes new rows after the copied ids', { skip: !onPostgres() && 'needs the PostgreSQL the postgres suite starts' }, async () => {
    const database = freshDatabase();
    const move = await operator('move', '--from', 'sqlite:' + backupFile, '--to', database);
    assert.equal(move.code, 0, move.stderr);
    for (const table of ['players', 'friendships', 'friend_requests', 'messages', 'identities', 'scores', 'best_scores', 'playtime']) {
      const [, from, to] = new RegExp(`^ {2}${table} sqlite (\\d+) postgres (\\d+)$`, 'm').exec(move.stdout) || [];
      assert.ok(from !== undefined && Number(from) > 0 && from === to, `${table} counted on both sides: ${move.stdout}`);
    }

    const moved = await startInstance({ database, config: config() });
    cleanups.push(() => moved.cleanup());
    // Both start from the same copy, so reading in the same order answers the same.
    const movedReads = await readsOf(moved, players);
    assert.deepEqual(movedReads, restoredReads);

    // Sequences continue after the copied ids: new rows are taken, with larger ids.
    const lastId = movedReads.ann.conversation.messages.at(-1).id;
    const sent = await call(moved, '/dm', { token: players.ann.token, body: { to: bob.address, text: 'after the move' } });
    assert.equal(sent.status, 200, sent.text);
    assert.ok(sent.json.message.id > lastId);
    assert.equal((await call(moved, '/scores', { token: players.cy.token, body: { game: 'tanuki', score: 1, id: 'after-move' } })).status, 200);

    // A target that already holds players is refused, and keeps what it holds.
    const again = await operator('move', '--from', 'sqlite:' + backupFile, '--to', database);
    assert.equal(again.code, 1);
    assert.match(again.stderr, /already holds/);
    assert.equal((await call(moved, '/dm?with=' + bob.address, { token: players.ann.token })).json.messages.length, 4);
  });
});

// The SQLite file holds every direct message: only the service's own user may read it.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { call, makeWallet, onPostgres, signIn, startInstance } from './harness.mjs';

const mode = (file) => (statSync(file).mode & 0o777).toString(8).padStart(4, '0');
const sideFiles = (dir) => ['vomlar.db', 'vomlar.db-wal', 'vomlar.db-shm', 'token-secret'].map((f) => path.join(dir, f)).filter(existsSync);

describe('the data folder and database are private', { skip: onPostgres() && 'the SQLite file only' }, () => {
  const parent = mkdtempSync(path.join(tmpdir(), 'vomlar-private-'));
  let service;
  after(async () => { await service?.stop(); rmSync(parent, { recursive: true, force: true }); });

  test('a fresh data folder is 0700 and the database with its side files 0600, whatever the umask', async () => {
    const dataDir = path.join(parent, 'fresh', 'data');
    const umask = process.umask(0o022);
    try {
      service = await startInstance({ dataDir: mkdirSync(path.join(parent, 'config-fresh'), { recursive: true }), args: ['--data-dir', dataDir] });
    } finally { process.umask(umask); }
    // A write, so that the write-ahead log and shared memory files exist.
    const session = await signIn(service, makeWallet('private-files'));
    assert.equal((await call(service, '/playtime', { token: session.token, body: { game: 'mars' } })).status, 200);
    assert.equal(mode(dataDir), '0700');
    const files = sideFiles(dataDir);
    assert.ok(files.some((f) => f.endsWith('-wal')), 'the WAL file exists');
    assert.deepEqual(files.map(mode), files.map(() => '0600'), files.join(', '));
    await service.stop();
  });

  test('a folder and files left readable by an older version are tightened at start, with a log line', async () => {
    const dataDir = path.join(parent, 'old');
    mkdirSync(dataDir, { mode: 0o755 });
    chmodSync(dataDir, 0o755);
    for (const f of ['vomlar.db', 'vomlar.db-wal', 'vomlar.db-shm']) { writeFileSync(path.join(dataDir, f), ''); chmodSync(path.join(dataDir, f), 0o644); }
    service = await startInstance({ dataDir: mkdirSync(path.join(parent, 'config-old'), { recursive: true }), args: ['--data-dir', dataDir] });
    assert.equal(mode(dataDir), '0700');
    for (const f of sideFiles(dataDir)) assert.equal(mode(f), '0600', f);
    const lines = service.logs().split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
    const tightened = lines.filter((l) => l.msg === 'file rights tightened');
    assert.deepEqual(tightened.find((l) => l.path === dataDir), { ...tightened.find((l) => l.path === dataDir), from: '0755', to: '0700' });
    assert.equal(tightened.filter((l) => l.from === '0644' && l.to === '0600').length, 3);
  });
});

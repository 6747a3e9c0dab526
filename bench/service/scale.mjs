// The scale benchmark's three jobs (scale.sh runs them):
//   seed N DIR SECRET      rows shaped as the service writes them, as CSV files with a header
//                          naming the columns, and session tokens for the players it times
//   measure BASE DIR CALLS median and p99 of each route in ms, one line per route, tab-separated
//   ranks BASE DIR SQL     each sampled player's rank as served against a full count; SQL is
//                          the command that runs one query and prints its rows (sqlite3, psql)
import { createHash, createHmac } from 'node:crypto';
import { createWriteStream, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import path from 'node:path';

const [job, ...args] = process.argv.slice(2);
const START = 1_700_000_000_000;

const addressOf = (i) => '0x' + createHash('sha256').update('scale-' + i).digest('hex').slice(0, 40);
// A repeatable number in [0, n) for player i, draw k.
const draw = (i, k, n) => createHash('sha256').update(i + ':' + k).digest().readUInt32BE(0) % n;

// The bucket the service keeps with a best row (store/board_rank.cpp): a positive double's top
// 23 bits below the sign.
const bits = new Float64Array(1);
const asWord = new BigUint64Array(bits.buffer);
const bucketOf = (score) => { if (!(score > 0)) return 0; bits[0] = score; return Number(asWord[0] >> 40n); };

function token(address, secret) {
  const first = Buffer.from(JSON.stringify({ address, career: address, exp: Date.now() + 24 * 3600e3 })).toString('base64url');
  return first + '.' + createHmac('sha256', secret).update(first).digest('base64url');
}

class Csv {
  constructor(file, header) { this.out = createWriteStream(file); this.out.write(header.join(',') + '\n'); this.rows = []; }
  row(...values) { this.rows.push(values.join(',')); if (this.rows.length >= 4096) this.flush(); }
  flush() { if (this.rows.length) { this.out.write(this.rows.join('\n') + '\n'); this.rows = []; } }
  async close() { this.flush(); await new Promise((r) => this.out.end(r)); }
}

async function seed(count, dir, secret) {
  const n = Number(count);
  const t = (name, header) => new Csv(path.join(dir, name + '.csv'), header);
  const players = t('players', ['address', 'career', 'created_at']);
  const best = t('best_scores', ['game', 'address', 'score', 'kills', 'time', 'amt', 'place', 'games', 'at', 'bucket']);
  const runs = t('scores', ['address', 'game', 'score', 'kills', 'time', 'amt', 'place', 'at']);
  const playtime = t('playtime', ['address', 'game', 'played_ms', 'last_beat']);
  const friendships = t('friendships', ['address', 'friend', 'since']);
  const identities = t('identities', ['address', 'kind', 'name', 'name_lower', 'updated_at']);
  const messages = t('messages', ['sender', 'recipient', 'text', 'at', 'read_at']);
  const tanuki = [];
  for (let i = 0; i < n; i++) {
    const address = addressOf(i);
    players.row(address, address, START + i);
    // Two boards per player, five runs on each: 2 best rows and 10 runs a player.
    for (const game of ['tanuki', 'moonbase']) {
      let top = null;
      for (let k = 0; k < 5; k++) {
        const score = game === 'tanuki' ? draw(i, k, 100000) : draw(i, k, 5000);
        const time = game === 'moonbase' ? draw(i, k + 10, 600) : 0;
        const at = START + i * 10 + k;
        runs.row(address, game, score, k, time, 0, 0, at);
        if (!top || score > top.score || (game === 'moonbase' && score === top.score && time > top.time)) top = { score, time, kills: k, at };
      }
      best.row(game, address, top.score, top.kills, top.time, 0, 0, 5, top.at, bucketOf(top.score));
      if (game === 'tanuki') tanuki.push([top.score, i]);
    }
    playtime.row(address, 'mars', draw(i, 20, 3_600_000), START);
    playtime.row(address, 'terra', draw(i, 21, 1_500), START);
    // A ring of friends: each player with the next (both directions are stored), every second
    // pair, so n friendship rows; a message from each to the next, every second one read.
    const next = addressOf((i + 1) % n);
    if (i % 2 === 0) { friendships.row(address, next, START); friendships.row(next, address, START); }
    messages.row(address, next, 'hello ' + i, START + i, i % 2 ? START + i + 1 : '');
    if (i % 10 === 0) identities.row(address, 'address', address, address, START);
  }
  await Promise.all([players, best, runs, playtime, friendships, identities, messages].map((c) => c.close()));
  // The players at the bottom of the Tanuki board, where a counted rank cost the most, and
  // players spread over the whole table.
  tanuki.sort((a, b) => a[0] - b[0]);
  const pick = (list) => list.map((i) => token(addressOf(i), secret)).join('\n') + '\n';
  writeFileSync(path.join(dir, 'bottom'), pick(tanuki.slice(0, 600).map(([, i]) => i)));
  writeFileSync(path.join(dir, 'spread'), pick(Array.from({ length: 600 }, (_, k) => draw(k, 99, n))));
}

async function measure(base, dir, calls) {
  const tokens = (name) => readFileSync(path.join(dir, name), 'utf8').trim().split('\n');
  const bottom = tokens('bottom');
  const spread = tokens('spread');
  const n = Number(calls);
  // Each signed-in board read by a player not read before, so no kept answer serves it.
  const routes = [
    ['GET /api/scores tanuki, signed in, near the bottom', (k) => ['/api/scores?game=tanuki', bottom[k % bottom.length]]],
    ['GET /api/scores moonbase, signed in, anywhere', (k) => ['/api/scores?game=moonbase', spread[k % spread.length]]],
    ['GET /api/scores tanuki, signed out', () => ['/api/scores?game=tanuki']],
    ['GET /api/playtime, signed in', (k) => ['/api/playtime', spread[k % spread.length]]],
    ['GET /api/playtime, signed out', () => ['/api/playtime']],
    ['GET /api/friends', (k) => ['/api/friends', spread[k % spread.length]]],
    ['GET /api/dm (unread)', (k) => ['/api/dm', spread[k % spread.length]]],
    ['POST /api/scores', (k) => ['/api/scores', spread[k % spread.length], { game: 'tanuki', score: (k * 7919) % 100000 }]],
    ['POST /api/playtime', (k) => ['/api/playtime', spread[k % spread.length], { game: 'mars' }]],
  ];
  const warm = Math.min(50, Math.floor(n / 5));
  for (const [name, make] of routes) {
    const times = [];
    for (let k = 0; k < warm + n; k++) {
      const [route, tok, body] = make(k);
      const headers = {};
      if (tok) headers.Authorization = 'Bearer ' + tok;
      if (body) headers['Content-Type'] = 'application/json';
      const started = process.hrtime.bigint();
      const r = await fetch(base + route, { method: body ? 'POST' : 'GET', headers, body: body && JSON.stringify(body) });
      await r.arrayBuffer();
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      if (!r.ok) throw new Error(`${name}: ${r.status}`);
      if (k >= warm) times.push(ms);
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    console.log([name, at(0.5).toFixed(2), at(0.99).toFixed(2)].join('\t'));
  }
}

async function ranks(base, dir, sql) {
  const sample = readFileSync(path.join(dir, 'spread'), 'utf8').trim().split('\n').slice(0, 100);
  const [command, ...commandArgs] = sql.split(' ');
  let checked = 0;
  for (const game of ['tanuki', 'moonbase']) {
    const tie = game === 'moonbase'
      ? '(x.time > b.time OR (x.time = b.time AND (x.at < b.at OR (x.at = b.at AND x.address < b.address))))'
      : '(x.at < b.at OR (x.at = b.at AND x.address < b.address))';
    for (const tok of sample) {
      const address = JSON.parse(Buffer.from(tok.split('.')[0], 'base64url')).address;
      const served = (await (await fetch(base + '/api/scores?game=' + game, { headers: { Authorization: 'Bearer ' + tok } })).json()).me.rank;
      const counted = Number(execFileSync(command, [...commandArgs,
        `SELECT 1 + COUNT(*) FROM best_scores b JOIN best_scores x ON x.game = b.game WHERE b.game = '${game}' AND b.address = '${address}' AND (x.score > b.score OR (x.score = b.score AND ${tie}))`,
      ], { encoding: 'utf8' }).trim());
      if (served !== counted) throw new Error(`${game} ${address}: served rank ${served}, full count ${counted}`);
      checked++;
    }
  }
  console.log(`ranks: ${checked} of ${checked} agree with a full count`);
}

if (job === 'seed') await seed(...args);
else if (job === 'measure') await measure(...args);
else if (job === 'ranks') await ranks(...args);
else throw new Error('seed, measure or ranks');

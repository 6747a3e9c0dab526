// Writes session tokens for N players (signed with the bench secret) and gives each a
// few Tanuki results, so the board has depth.
import { createHash, createHmac } from 'node:crypto';
import { writeFileSync } from 'node:fs';

const [base, secret, count, out] = process.argv.slice(2);
const tokens = [];
for (let i = 0; i < Number(count); i++) {
  const address = '0x' + createHash('sha256').update('bench-' + i).digest('hex').slice(0, 40);
  const first = Buffer.from(JSON.stringify({ address, career: address, exp: Date.now() + 3600e3 })).toString('base64url');
  tokens.push(first + '.' + createHmac('sha256', secret).update(first).digest('base64url'));
}
writeFileSync(out, tokens.join('\n') + '\n');
// Sixteen writers at a time, like a busy but ordinary minute.
let next = 0;
const jobs = tokens.flatMap((token, i) => [0, 1, 2].map((round) => ({ token, score: (i * 7919 + round * 104729) % 100000 })));
await Promise.all(Array.from({ length: 16 }, async () => {
  while (next < jobs.length) {
    const { token, score } = jobs[next++];
    const r = await fetch(base + '/api/scores', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
      body: JSON.stringify({ game: 'tanuki', score }),
    });
    if (!r.ok) throw new Error('seed failed: ' + r.status);
  }
}));

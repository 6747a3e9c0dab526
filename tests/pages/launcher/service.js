'use strict';
// Starts the real vomlar-service on a free loopback port with a throwaway data folder.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// `config`, when given, is written as the service's config file (upstreams, cache times …).
async function startService({ binary, webRoot, config }) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vomlar-page-'));
  const args = ['--listen', '127.0.0.1:0', '--data-dir', dataDir, '--web-root', webRoot];
  if (config) {
    fs.writeFileSync(path.join(dataDir, 'config.json'), JSON.stringify(config));
    args.push('--config', path.join(dataDir, 'config.json'));
  }
  const child = spawn(binary, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const origin = await new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const found = /listening on (http:\/\/[^\s]+)/.exec(log);
      if (found) resolve(found[1].replace(/\/$/, ''));
    });
    child.on('exit', (code) => reject(new Error('vomlar-service exited with ' + code + ':\n' + log)));
    child.on('error', reject);
  });
  return {
    origin,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

module.exports = { startService };

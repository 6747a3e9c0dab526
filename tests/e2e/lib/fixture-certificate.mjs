// Certificates of the fixture sites. The test deployment trusts exactly one certificate, whose
// PEM is in config/test.json and whose key is kept here for the fixtures; any other one is a
// stranger's, which the launcher must refuse.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '../../..');

export function fixtureCredentials() {
  const config = JSON.parse(readFileSync(join(root, 'config/test.json'), 'utf8'));
  return { cert: config.test_certificate, key: readFileSync(join(here, '../fixtures/fixture-key.pem')) };
}

// A valid-looking certificate for the same addresses that nobody trusts.
export function strangerCredentials() {
  const dir = mkdtempSync(join(tmpdir(), 'vomlar-cert-'));
  const alt = Array.from({ length: 30 }, (_, i) => `IP:127.0.0.${i + 1}`).join(',');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=vomlar-stranger',
    '-addext', `subjectAltName=${alt}`, '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  const credentials = { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
  rmSync(dir, { recursive: true, force: true });
  return credentials;
}

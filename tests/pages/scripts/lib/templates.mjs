// Fills the page-script templates the way the launcher does when it builds a game window:
// first the build's host markers, then the per-launch placeholders, in the launcher's order.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SCRIPTS_DIR = path.resolve(here, '../../../../src/scripts');

// Host names of the fixture sites; Chromium resolves every *.test name to loopback.
export const HOSTS = {
  SANDBOX: 'studio.sandbox.test',
  REMIX: 'remix.test',
  REMIX_GAMES: 'games.remix.test',
  STUDIO: 'studio.test',
  SMASH: 'smash.test',
  ITCH: 'itch.test',
  MOONBASE: 'moonbase.test',
  PLAYFAB: 'playfab.test',
};

export const PLACEHOLDERS = ['VERSION', 'SESSION', 'JOIN', 'JOIN_UNTIL', 'PLAYER', 'LANGUAGE', 'PAD', 'ADAPTER', 'OPEN', 'CONNECT', 'HOST', 'KEY', 'GAME_ORIGINS'];

// The fixture site's port, which every origin carries; startSite sets it.
let sitePort = 443;
export function useSitePort(port) {
  sitePort = port;
}

// A game's own origins as the launcher computes them (game_origins), on the fixture hosts.
export function gameOrigins(game, port = sitePort) {
  const at = (host) => `https://${host}${port === 443 ? '' : `:${port}`}`;
  const sandbox = [at(HOSTS.SANDBOX), at(`*.${HOSTS.SANDBOX}`)];
  switch (game) {
    case 'gravepit':
      return [at('maker.test'), ...sandbox];
    case 'mars':
    case 'terra':
      return sandbox;
    case 'smallfries':
    case 'squadron':
      return [at(HOSTS.REMIX), at(`*.${HOSTS.REMIX_GAMES}`)];
    case 'scrapyard':
    case 'lastrun':
      return [at(HOSTS.STUDIO)];
    case 'moonbase':
      return [at(HOSTS.MOONBASE)];
    case 'tanuki':
    case 'apostate':
      return [at(HOSTS.ITCH)];
    case 'smashroyale':
      return [at(HOSTS.SMASH)];
    default:
      throw new Error(`no origins for ${game}`);
  }
}

export const gameScript = (game, origins = gameOrigins(game)) => fill('game_script.js', { GAME_ORIGINS: JSON.stringify(origins) });

export function source(name) {
  return fs.readFileSync(path.join(SCRIPTS_DIR, name), 'utf8');
}

export function staged(name, hosts = HOSTS) {
  return source(name).replace(/@HOST_([A-Z_]+)@/g, (marker, key) => {
    if (!(key in hosts)) throw new Error(`${name}: no fixture host for ${marker}`);
    return hosts[key];
  });
}

export function fill(name, values = {}) {
  let text = staged(name);
  for (const key of PLACEHOLDERS) {
    if (key in values) text = text.split(`{${key}}`).join(String(values[key]));
  }
  return text;
}

export function bridge({ session = null, join = null, joinUntil = Date.now() + 120000, player = null, language = 'en' } = {}) {
  return fill('frame_bridge.js', {
    VERSION: '0.7.3',
    SESSION: session ? JSON.stringify({ address: session.address, career: session.career ?? null, token: session.token }) : 'null',
    JOIN: join === null ? 'null' : `'${join}'`,
    JOIN_UNTIL: String(Math.max(0, Math.floor(joinUntil))),
    PLAYER: player === null ? 'null' : JSON.stringify({ name: player }),
    LANGUAGE: JSON.stringify(language),
  });
}

export const all = (text) => ({ text, frames: 'all' });
export const top = (text) => ({ text, frames: 'top' });

// The script list of a game window for the catalogue games these scripts serve.
export function compose(game, { session = null, join = null, joinUntil, player = null, host = '', language } = {}) {
  const list = [all(bridge({ session, join, joinUntil, player, language })), top(gameScript(game))];
  const remix = (predicate, site) => {
    list.push(top(fill('remix_layout.js')), top(fill('remix_signin.js', { CONNECT: 'false' })));
    list.push(all(fill('remix_rooms.js', { OPEN: staged(predicate) })));
    if (site) list.push(all(fill(site)));
  };
  switch (game) {
    case 'mars':
      list.push(all(fill('pad_mapper.js', { PAD: staged('pads/mars.json') })));
      break;
    case 'smallfries':
      remix('rooms/smallfries.js', 'small_fries_score.js');
      break;
    case 'squadron':
      remix('rooms/squadron.js');
      break;
    case 'scrapyard':
    case 'lastrun':
      list.push(all(fill('adapter_mapper.js', { ADAPTER: staged(`adapters/${game}.js`) })));
      break;
    case 'moonbase':
      list.push(all(fill('moonbase.js')));
      break;
    case 'tanuki':
      list.push(all(fill('tanuki.js')));
      break;
    case 'smashroyale':
      list.push(all(fill('rooms/smashroyale.js')));
      list.push(top(fill('player_name.js', { HOST: JSON.stringify(host), KEY: JSON.stringify('smash-royale.username.v1') })));
      break;
    default:
      break;
  }
  return list;
}

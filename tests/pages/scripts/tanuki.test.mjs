// The Tanuki script: its layout and the high score read from the Unity PlayerPrefs file in a
// real IndexedDB "/idbfs" store, on a paused clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite, htmlPage } from './lib/site.mjs';
import { launchBrowser, openGame, waitFor } from './lib/browser.mjs';
import { compose } from './lib/templates.mjs';

let site;
let browser;
const T0 = Date.UTC(2026, 0, 1);
const GAME_PATH = '/html/1756009/WebGL/index.html';

before(async () => {
  site = await startSite();
  browser = await launchBrowser();
  const page = htmlPage({
    body: '<div class="webgl-content" style="transform:scale(0.5)"><div id="gameContainer" style="width:960px;height:600px"><canvas></canvas></div><div class="footer">itch</div></div>',
  });
  site.page('itch.test', GAME_PATH, page);
  site.page('itch.test', '/html/999/index.html', page);
});
after(async () => {
  await browser?.close();
  await site?.close();
});

// A PlayerPrefs file as Unity writes it: magic, header, then length-prefixed entries.
const entry = (name, type, value) => {
  const bytes = Buffer.alloc(name.length + 6);
  bytes[0] = name.length;
  bytes.write(name, 1, 'latin1');
  bytes[name.length + 1] = type;
  if (type === 0xfd) bytes.writeFloatLE(value, name.length + 2);
  else bytes.writeInt32LE(value, name.length + 2);
  return bytes;
};
const prefs = (...entries) => [...Buffer.concat([Buffer.from('UnityPrf'), Buffer.from([0, 0, 1, 0, 0, 0, 16, 0]), ...entries])];
const FLOAT = 0xfd;
const INT = 0xfe;

// Writes files into the game's store the way Unity's file system does, creating it if needed.
const writeFiles = (game, files) =>
  game.page.evaluate(
    (list) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('/idbfs', 21);
        open.onupgradeneeded = () => open.result.createObjectStore('FILE_DATA');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const tx = db.transaction('FILE_DATA', 'readwrite');
          const store = tx.objectStore('FILE_DATA');
          store.put({ timestamp: new Date(0), mode: 16893 }, '/idbfs/0a1b2c');
          for (const [key, bytes] of list) store.put({ timestamp: new Date(0), mode: 33206, contents: new Uint8Array(bytes) }, key);
          tx.oncomplete = () => {
            db.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    files
  );
const PREFS = '/idbfs/0a1b2c/PlayerPrefs';

// Opening requests of one database are served in order, so this open runs after the script's.
const databaseExisted = (game) =>
  game.page.evaluate(
    () =>
      new Promise((resolve) => {
        const open = indexedDB.open('/idbfs');
        open.onupgradeneeded = (e) => {
          resolve(e.oldVersion !== 0);
          open.transaction.abort();
        };
        open.onerror = (e) => e.preventDefault();
        open.onsuccess = () => {
          open.result.close();
          resolve(true);
        };
      })
  );

const open = (path = GAME_PATH) => openGame(browser, site.url('itch.test', path), { scripts: compose('tanuki'), clock: T0 });

// Each step writes files (or nothing), lets one look happen and waits for the expected report.
const lookSteps = async (game, steps) => {
  const want = [];
  for (const [files, score] of steps) {
    if (files) await writeFiles(game, files);
    await game.page.clock.runFor(3000);
    if (score !== null) {
      want.push({ result: { score } });
      await waitFor(() => game.commands('report_score').length >= want.length, { what: `score ${score}` });
    } else {
      // Let the look finish before the next step: a later open of the store queues behind it.
      await databaseExisted(game);
    }
  }
  assert.deepEqual(game.commands('report_score'), want);
};

test('the first look never creates the database, and reads the high score once Unity has saved it', async () => {
  const game = await open();
  await game.page.clock.runFor(3000);
  assert.equal(await databaseExisted(game), false);
  await lookSteps(game, [
    [[[PREFS, prefs(entry('Volume', FLOAT, 0.5), entry('LocalHighScore', FLOAT, 1234.7))]], 1234],
    [null, null],
    [[[PREFS, prefs(entry('LocalHighScore', INT, 1500))]], 1500],
    [[[PREFS, prefs(entry('LocalHighScore', INT, 1400))]], null],
    [[[PREFS, prefs(entry('LocalHighScore', FLOAT, 1500.9))]], null],
    // Another profile's file with a higher score: the highest one counts.
    [[['/idbfs/ffff/PlayerPrefs', prefs(entry('LocalHighScore', INT, 2000))]], 2000],
    [[['/idbfs/ffff/PlayerPrefs.bak', prefs(entry('LocalHighScore', INT, 9000))]], null],
    [[[PREFS, prefs(entry('LocalHighScore', INT, 2001))]], 2001],
  ]);
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('a first reading of 0 is not reported, other types or no entry give nothing, a reload reports again', async () => {
  const game = await open();
  const bad = prefs(entry('LocalHighScore', INT, 0));
  bad[8 + 8 + 1 + 14] = 0x80;
  await lookSteps(game, [
    [[[PREFS, prefs(entry('LocalHighScore', INT, 0))]], null],
    [[[PREFS, prefs(entry('LocalHighScore', FLOAT, -3))]], null],
    [[[PREFS, bad]], null],
    [[[PREFS, prefs(entry('LocalHighScor', INT, 50), entry('HighScore', INT, 60))]], null],
    [[[PREFS, prefs(entry('LocalHighScore', INT, 7))]], 7],
  ]);
  // A new document starts from nothing and reports the stored score again.
  await game.page.reload();
  await game.page.clock.runFor(3000);
  await waitFor(() => game.commands('report_score').length === 2);
  assert.deepEqual(game.commands('report_score')[1], { result: { score: 7 } });
  assert.deepEqual(game.errors, []);
  await game.close();
});

test('only the game page is read, and its layout fills the window', async () => {
  const other = await open('/html/999/index.html');
  await writeFiles(other, [[PREFS, prefs(entry('LocalHighScore', INT, 42))]]);
  await other.page.clock.runFor(9000);
  await databaseExisted(other);
  assert.deepEqual(other.commands('report_score'), []);
  assert.equal(await other.page.evaluate(() => getComputedStyle(document.querySelector('.footer')).display), 'block');
  await other.close();

  const game = await open();
  const layout = await game.page.evaluate(() => {
    const box = document.querySelector('#gameContainer canvas').getBoundingClientRect();
    return [box.left, box.top, box.width, box.height, getComputedStyle(document.querySelector('.footer')).display];
  });
  assert.deepEqual(layout, [0, 0, 1280, 720, 'none']);
  await game.close();
});

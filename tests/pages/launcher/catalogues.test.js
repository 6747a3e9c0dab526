'use strict';
// The catalogues of texts (web/locales/<tag>.json): every language has every key English has,
// every translation parses as MessageFormat with the same placeholders and plural/select
// arguments as the English text, and every key the page asks for exists. Runs on the sources,
// with the page's own MessageFormat reader (web/i18n.js) in a bare context.
const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.resolve(__dirname, '../../../web');
const TAGS = ['en', 'es', 'pt-BR', 'zh-CN', 'ar'];
const catalogues = Object.fromEntries(TAGS.map((tag) => [tag, JSON.parse(fs.readFileSync(path.join(WEB, 'locales', tag + '.json'), 'utf8'))]));
const EN = catalogues.en;

// web/i18n.js with a stand-in document, so its functions can be called from here.
function loadI18n(locales) {
  const context = {
    LOCALES: locales,
    navigator: { languages: ['en'] },
    localStorage: { getItem: () => null },
    document: { documentElement: {}, querySelectorAll: () => [] },
    console,
    Intl,
  };
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(path.join(WEB, 'i18n.js'), 'utf8') + '\n;this.api = { parseMessage, t, applyLanguage, systemLanguage, resolveLanguage };', context);
  return context.api;
}
const i18n = loadI18n(catalogues);

// The arguments a message uses, as "name" or "name:plural"/"name:select" with the select's cases.
function argumentsOf(nodes, out = new Set()) {
  for (const node of nodes) {
    if (typeof node !== 'object' || node.pound) continue;
    if (!node.type) out.add(node.arg);
    else {
      out.add(node.arg + ':' + node.type + (node.type === 'select' ? '(' + Object.keys(node.options).sort().join(',') + ')' : ''));
      for (const option of Object.values(node.options)) argumentsOf(option, out);
    }
  }
  return out;
}

describe('catalogues', () => {
  for (const tag of TAGS.filter((t) => t !== 'en')) {
    it(tag + ' has every English key and no other', () => {
      const lacks = Object.keys(EN).filter((key) => typeof catalogues[tag][key] !== 'string');
      const extra = Object.keys(catalogues[tag]).filter((key) => !(key in EN));
      assert.deepEqual({ lacks, extra }, { lacks: [], extra: [] }, tag + ' lacks ' + lacks.length + ' keys');
    });

    it(tag + ' keeps the placeholders of every English text', () => {
      const differ = [];
      for (const [key, english] of Object.entries(EN)) {
        const own = catalogues[tag][key];
        if (typeof own !== 'string') continue;
        let theirs;
        try {
          theirs = [...argumentsOf(i18n.parseMessage(own))].sort();
        } catch (err) {
          differ.push(key + ': does not parse (' + err.message + ')');
          continue;
        }
        const ours = [...argumentsOf(i18n.parseMessage(english))].sort();
        if (JSON.stringify(ours) !== JSON.stringify(theirs)) differ.push(key + ': ' + ours.join(' ') + ' ≠ ' + theirs.join(' '));
      }
      assert.deepEqual(differ, []);
    });

    it(tag + ' gives every plural the forms its language needs', () => {
      const categories = new Intl.PluralRules(tag).resolvedOptions().pluralCategories;
      const short = [];
      for (const [key, text] of Object.entries(catalogues[tag])) {
        (function walk(nodes) {
          for (const node of nodes) {
            if (typeof node !== 'object' || !node.type) continue;
            if (node.type === 'plural') {
              const forms = Object.keys(node.options);
              // An exact "=N" form stands in for the category only when the message counts nothing else there.
              const missing = categories.filter((c) => !forms.includes(c) && c !== 'other' && !(c === 'one' && forms.includes('=1')));
              if (missing.length) short.push(key + ': no ' + missing.join(', '));
            }
            for (const option of Object.values(node.options)) walk(option);
          }
        })(i18n.parseMessage(text));
      }
      assert.deepEqual(short, []);
    });
  }

  it('English parses, and the reader formats plurals, selects, quotes and numbers', () => {
    for (const [key, text] of Object.entries(EN)) assert.doesNotThrow(() => i18n.parseMessage(text), key);
    const local = loadI18n({
      en: { n: '{n, plural, one {# game} other {# games}}', q: "It''s '{'literal'}' {x, select, a {A} other {other}}" },
      ar: { n: '{n, plural, zero {لا ألعاب} one {لعبة واحدة} two {لعبتان} few {# ألعاب} many {# لعبة} other {# لعبة}}' },
    });
    const cases = [
      ['en', 'n', { n: 1 }, '1 game'],
      ['en', 'n', { n: 1234 }, '1,234 games'],
      ['en', 'q', { x: 'a' }, "It's {literal} A"],
      ['en', 'q', { x: 'zzz' }, "It's {literal} other"],
      ['ar', 'n', { n: 2 }, 'لعبتان'],
      ['ar', 'n', { n: 3 }, new Intl.NumberFormat('ar').format(3) + ' ألعاب'],
      ['ar', 'q', { x: 'a' }, "It's {literal} A"], // a text Arabic lacks comes from English
    ];
    for (const [tag, key, args, expected] of cases) {
      local.applyLanguage(tag);
      assert.equal(local.t(key, args), expected, tag + ' ' + key);
    }
    local.applyLanguage('x-pseudo');
    assert.match(local.t('n', { n: 2 }), /^⟦2 games .+⟧$/);
    assert.ok(local.t('n', { n: 2 }).length >= Math.ceil('2 games'.length * 1.4));
  });

  it('the system language is the first offered one the system names', () => {
    const cases = [
      [['de-DE', 'pt-PT', 'en'], 'pt-BR'],
      [['zh-TW'], 'zh-CN'],
      [['ar-EG', 'en-US'], 'ar'],
      [['es-419'], 'es'],
      [['fr-FR', 'de'], 'en'],
      [[], 'en'],
    ];
    for (const [wanted, expected] of cases) assert.equal(i18n.systemLanguage(wanted), expected, wanted.join(','));
    assert.equal(i18n.resolveLanguage('', ['ar']), 'ar');
    assert.equal(i18n.resolveLanguage('es', ['ar']), 'es');
    assert.equal(i18n.resolveLanguage('klingon', ['zh-CN']), 'zh-CN');
  });

  it('every key the page and its scripts name is in the English catalogue', () => {
    const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
    const named = new Set();
    for (const m of html.matchAll(/data-i18n="([^"]+)"/g)) named.add(m[1]);
    for (const m of html.matchAll(/data-i18n-attr="([^"]+)"/g)) for (const pair of m[1].split(';')) named.add(pair.split(':')[1]);
    for (const file of fs.readdirSync(WEB).filter((f) => f.endsWith('.js'))) {
      const source = fs.readFileSync(path.join(WEB, file), 'utf8');
      for (const m of source.matchAll(/\bt\('([a-z0-9.-]*[a-z0-9])'/g)) named.add(m[1]);
      // Keys kept in tables and looked up later (`label: 'names.eth'`, `what: 'scores.tanuki.what'`).
      for (const m of source.matchAll(/'((?:names|scores|mode|presence|theme)\.[a-z0-9.-]*[a-z0-9])'/g)) named.add(m[1]);
    }
    const unknown = [...named].filter((key) => !(key in EN));
    assert.deepEqual(unknown, []);
    assert.ok(named.size > 200, 'found ' + named.size + ' keys');
  });
});

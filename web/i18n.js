'use strict';
// The page's texts in the player's language. Catalogues are web/locales/<tag>.json in ICU
// MessageFormat; the build puts them all in front of this file as LOCALES, so the first screen
// is drawn in the right language without waiting for a request. Only the MessageFormat forms the
// catalogues use are read here: {name}, {n, plural, …} with # and =N, and {x, select, …}.

// Offered in Settings, each by its own name. x-pseudo only exists for tests.
const LANGUAGES = [
  ['en', 'English'],
  ['es', 'Español'],
  ['pt-BR', 'Português (Brasil)'],
  ['zh-CN', '简体中文'],
  ['ar', 'العربية'],
];
const RTL_LANGUAGES = new Set(['ar']);
const PSEUDO = 'x-pseudo';
const LANGUAGE_KEY = 'vomlar.language';

// eslint-disable-next-line no-undef
const CATALOGUES = typeof LOCALES === 'object' && LOCALES ? LOCALES : { en: {} };

let language = 'en'; // the tag in use
let languageChoice = ''; // what the player chose; '' follows the system
const languageHooks = []; // run after the language changed, to redraw what scripts built

// The first offered language that the system's list names, by full tag and then by its
// primary subtag ("pt-PT" still finds Portuguese, "zh-TW" finds Chinese); English otherwise.
function systemLanguage(wanted) {
  const list = (wanted || navigator.languages || [navigator.language || 'en']).filter(Boolean);
  const tags = LANGUAGES.map(([tag]) => tag);
  for (const want of list) {
    const exact = tags.find((tag) => tag.toLowerCase() === String(want).toLowerCase());
    if (exact) return exact;
    const primary = String(want).toLowerCase().split(/[-_]/)[0];
    const near = tags.find((tag) => tag.toLowerCase().split('-')[0] === primary);
    if (near) return near;
  }
  return 'en';
}

function resolveLanguage(choice, wanted) {
  if (choice === PSEUDO) return PSEUDO;
  if (LANGUAGES.some(([tag]) => tag === choice)) return choice;
  return systemLanguage(wanted);
}

// ---------------------------------------------------------------------------------------------
// ICU MessageFormat, the subset above

function parseMessage(text) {
  let at = 0;
  function nodes(inPlural) {
    const out = [];
    let literal = '';
    while (at < text.length) {
      const c = text[at];
      if (c === "'" && (text[at + 1] === '{' || text[at + 1] === '}' || text[at + 1] === '#' || text[at + 1] === "'")) {
        if (text[at + 1] === "'") {
          literal += "'";
          at += 2;
          continue;
        }
        const end = text.indexOf("'", at + 1);
        if (end < 0) throw new SyntaxError('unclosed quote');
        literal += text.slice(at + 1, end);
        at = end + 1;
        continue;
      }
      if (c === '}') break;
      if (c === '#' && inPlural) {
        if (literal) out.push(literal);
        literal = '';
        out.push({ pound: true });
        at++;
        continue;
      }
      if (c === '{') {
        if (literal) out.push(literal);
        literal = '';
        at++;
        out.push(argument());
        continue;
      }
      literal += c;
      at++;
    }
    if (literal) out.push(literal);
    return out;
  }
  function word() {
    const m = /^\s*([^\s,{}]+)\s*/.exec(text.slice(at));
    if (!m) throw new SyntaxError('expected a name at ' + at);
    at += m[0].length;
    return m[1];
  }
  function argument() {
    const name = word();
    if (text[at] === '}') {
      at++;
      return { arg: name };
    }
    if (text[at] !== ',') throw new SyntaxError('expected , or } at ' + at);
    at++;
    const type = word();
    if (type !== 'plural' && type !== 'select') throw new SyntaxError('unknown type ' + type);
    if (text[at] !== ',') throw new SyntaxError('expected , at ' + at);
    at++;
    const options = {};
    for (;;) {
      while (/\s/.test(text[at] || '')) at++;
      if (text[at] === '}') {
        at++;
        break;
      }
      const selector = word();
      if (text[at] !== '{') throw new SyntaxError('expected { at ' + at);
      at++;
      options[selector] = nodes(type === 'plural');
      if (text[at] !== '}') throw new SyntaxError('unclosed option at ' + at);
      at++;
    }
    if (!options.other) throw new SyntaxError('no other option');
    return { arg: name, type, options };
  }
  const result = nodes(false);
  if (at !== text.length) throw new SyntaxError('unexpected } at ' + at);
  return result;
}

const parsedMessages = new Map();
const pluralRules = new Map();

function formatNodes(list, args, tag, pound) {
  let out = '';
  for (const node of list) {
    if (typeof node === 'string') out += node;
    else if (node.pound) out += fmtNum(pound);
    else if (!node.type) {
      const v = args ? args[node.arg] : undefined;
      out += typeof v === 'number' ? fmtNum(v) : v === undefined || v === null ? '' : String(v);
    } else if (node.type === 'select') {
      const v = String(args ? args[node.arg] : '');
      out += formatNodes(node.options[v] || node.options.other, args, tag, pound);
    } else {
      const n = Number(args ? args[node.arg] : 0);
      let rules = pluralRules.get(tag);
      if (!rules) pluralRules.set(tag, (rules = new Intl.PluralRules(tag === PSEUDO ? 'en' : tag)));
      const option = node.options['=' + n] || node.options[rules.select(n)] || node.options.other;
      out += formatNodes(option, args, tag, n);
    }
  }
  return out;
}

// The catalogue's text for a key, English when the language lacks it, the key itself when
// English does too (so a missing text shows up rather than vanishing).
function messageOf(key, tag) {
  const own = CATALOGUES[tag];
  if (own && typeof own[key] === 'string') return [own[key], tag];
  const en = CATALOGUES.en || {};
  if (typeof en[key] === 'string') return [en[key], 'en'];
  return [key, 'en'];
}

// The pseudo-language: 40 % longer and between markers, so tests see any text that bypasses
// this file and any box too tight for a longer language.
function pseudo(text) {
  const pad = Math.ceil(text.length * 0.4);
  return '⟦' + text + (pad ? ' ' + 'ẋẍ~ '.repeat(Math.ceil(pad / 4)).slice(0, pad - 1) : '') + '⟧';
}

function t(key, args) {
  const tag = language === PSEUDO ? 'en' : language;
  const [text, from] = messageOf(key, tag);
  const cacheKey = from + '\u0000' + key;
  let parsed = parsedMessages.get(cacheKey);
  if (!parsed) {
    try {
      parsed = parseMessage(text);
    } catch {
      parsed = [text];
    }
    parsedMessages.set(cacheKey, parsed);
  }
  const out = formatNodes(parsed, args, from, 0);
  return language === PSEUDO ? pseudo(out) : out;
}

// ---------------------------------------------------------------------------------------------
// Numbers, dates and times in the player's language

// The language's tag, or the system's own regional form of it (en-GB, es-MX, ar-EG) when the
// system speaks it: dates and numbers then read as the player is used to.
function intlTag() {
  const tag = language === PSEUDO ? 'en' : language;
  if (tag.includes('-')) return tag;
  const own = (navigator.languages || [navigator.language]).find((l) => typeof l === 'string' && l.toLowerCase().split('-')[0] === tag);
  return own || tag;
}

function fmtNum(n, options) {
  return new Intl.NumberFormat(intlTag(), options).format(Number(n) || 0);
}

function fmtTime(when) {
  return new Intl.DateTimeFormat(intlTag(), { hour: '2-digit', minute: '2-digit' }).format(new Date(when));
}

function fmtDate(when, options) {
  return new Intl.DateTimeFormat(intlTag(), options || { month: 'short', day: 'numeric' }).format(new Date(when));
}

// ---------------------------------------------------------------------------------------------
// The markup's texts: data-i18n="key" sets an element's text; data-i18n-attr="attr:key;…" sets
// attributes (aria-label, placeholder, title, alt). Names, addresses and codes carry
// translate="no" and are never touched.

function translateTree(root) {
  for (const node of root.querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  for (const node of root.querySelectorAll('[data-i18n-attr]')) {
    for (const pair of node.dataset.i18nAttr.split(';')) {
      const [attr, key] = pair.split(':');
      if (attr && key) node.setAttribute(attr.trim(), t(key.trim()));
    }
  }
}

function storedLanguageChoice() {
  try {
    return localStorage.getItem(LANGUAGE_KEY) || '';
  } catch {
    return '';
  }
}

// Applies a choice ('' for the system's language) to the whole page at once.
function applyLanguage(choice) {
  languageChoice = choice || '';
  const next = resolveLanguage(languageChoice);
  const changed = next !== language;
  language = next;
  const root = document.documentElement;
  root.lang = language === PSEUDO ? 'en' : language;
  root.dir = RTL_LANGUAGES.has(language) ? 'rtl' : 'ltr';
  document.title = 'VOMLAR';
  translateTree(document);
  if (!changed) return;
  for (const hook of languageHooks) {
    try {
      hook();
    } catch (err) {
      console.error(err);
    }
  }
}

// Before the first screen: the choice this browser last knew (in the desktop the native setting
// corrects it as soon as it arrives, Settings).
applyLanguage(storedLanguageChoice());

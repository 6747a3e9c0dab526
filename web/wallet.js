'use strict';
// Wallet and market: the GRAVEPIT operators register and market (the Characters tab), and the
// wallet view's balances, operators and Sandbox assets. Balances come straight from the chains'
// JSON-RPC endpoints; the market and the assets come from the service.

// Explorer and RPC addresses belong to the deployment; an empty one means "none".
const CHAINS = {
  robinhood: { name: 'Robinhood Chain', icon: 'img/robinhood.png', explorer: '@EXPLORER_ROBINHOOD@' },
  ronin: { name: 'Ronin', icon: 'img/ronin.png', explorer: '@EXPLORER_RONIN@' },
  polygon: { name: 'Polygon', icon: 'img/polygon.png', explorer: '@EXPLORER_POLYGON@' },
};

// The chains operators are minted on, in the order the game counts them.
const OP_CHAINS = ['robinhood', 'ronin'];

const TOKENS = [
  { id: 'eth', symbol: 'ETH', chain: 'robinhood', icon: 'img/robinhood.png', contract: null },
  { id: 'ron', symbol: 'RON', chain: 'ronin', icon: 'img/ronin.png', contract: null },
  { id: 'pol', symbol: 'POL', chain: 'polygon', icon: 'img/polygon.png', contract: null },
  { id: 'sand', symbol: 'SAND', chain: 'polygon', icon: 'img/sand.png', contract: '0xbbba073c31bf03b8acf7c28ef0738decf3695683' },
];

// Each chain's endpoints, tried in this order until one answers.
const RPC = {
  robinhood: ['@RPC_ROBINHOOD@'].filter(Boolean),
  ronin: ['@RPC_RONIN@'].filter(Boolean),
  polygon: ['@RPC_POLYGON@', '@RPC_POLYGON_BACKUP@'].filter(Boolean),
};

const ROSTER_FRESH_MS = 60 * 1000;
// A request that never answers must not hold the market's one load, or a balance's next endpoint, forever.
const MARKET_TIMEOUT_MS = 20000;
const RPC_TIMEOUT_MS = 10000;
const WEI_PER_TOKEN = 10n ** 18n;

// The market cache: roster null until the first successful load; a failed load keeps the last one.
const marketCache = { roster: null, answer: null, loadedAt: 0, loading: null };
let opRegister = new Map();
// One sort state for the market list and the wallet's operator cards.
const opSort = { key: 'number', dir: -1 };
let walletRun = 0; // every wallet load takes the next number; answers for an older one are dropped
let ownedAssets = null; // the wallet's Sandbox assets; null while unknown

function marketObject(x) {
  return typeof x === 'object' && x !== null && !Array.isArray(x);
}

function marketNumber(x) {
  return typeof x === 'number' && Number.isFinite(x) ? x : 0;
}

// Only web addresses become links or pictures; anything else ("javascript:", "data:") is dropped.
function marketLink(address, httpsOnly) {
  if (typeof address !== 'string' || address.length > 2048) return '';
  try {
    const url = new URL(address);
    if (url.protocol === 'https:' || (!httpsOnly && url.protocol === 'http:')) return url.href;
  } catch (err) {
    // not an address at all
  }
  return '';
}

async function marketFetch(url, init, ms) {
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = controller ? setTimeout(() => controller.abort(), ms) : 0;
  try {
    const res = await fetch(url, Object.assign({}, init, { signal: controller ? controller.signal : undefined }));
    if (!res.ok) throw new Error('HTTP ' + res.status);
    return await res.json();
  } finally {
    clearTimeout(timer);
  }
}

function opChain(op) {
  return typeof op.chain === 'string' && op.chain ? op.chain : 'robinhood';
}

function opKey(op) {
  return opChain(op) + ':' + op.tokenId;
}

// A chain the page does not know keeps its own name but shows Robinhood Chain's icon.
function chainInfo(slug) {
  if (Object.prototype.hasOwnProperty.call(CHAINS, slug)) return CHAINS[slug];
  return { name: String(slug), icon: CHAINS.robinhood.icon, explorer: '' };
}

function opMintedAt(op) {
  const t = marketNumber(op.mintedAt);
  return t > 0 ? t : 0;
}

function opListed(op) {
  return marketObject(op.listing) && typeof op.listing.eth === 'number' && Number.isFinite(op.listing.eth);
}

function opNumber(op) {
  const n = opRegister.get(opKey(op));
  return n === undefined ? 0 : n;
}

function opName(op) {
  return typeof op.name === 'string' && op.name ? op.name : '-';
}

function opRankText(op) {
  const prestige = marketNumber(op.prestige);
  return (prestige > 0 ? 'P' + prestige + ' · ' : '') + t('market.rank', { rank: marketNumber(op.rank) });
}

function opPriceText(eth) {
  return fmtNum(eth, { maximumFractionDigits: eth < 1 ? 4 : 3 });
}

function opCurrency(op) {
  return typeof op.listing.currency === 'string' && op.listing.currency ? op.listing.currency : 'ETH';
}

function opMintDate(op) {
  const t = opMintedAt(op);
  if (!t) return '';
  const date = new Date(t);
  if (Number.isNaN(date.getTime())) return '';
  // English keeps the day-month order the market has always shown ("5 Mar 2025").
  return new Intl.DateTimeFormat(language === 'en' ? 'en-GB' : intlTag(), { day: 'numeric', month: 'short', year: 'numeric' }).format(date);
}

function opPlayed(op) {
  const seconds = Math.max(0, marketNumber(op.secondsPlayed));
  return seconds >= 3600 ? t('market.hours-played', { h: Math.floor(seconds / 3600) }) : t('market.minutes-played', { m: Math.floor(seconds / 60) });
}

// The operator's explorer page: the market's own address for its chain first, then ours.
function opExplorer(op) {
  const slug = opChain(op);
  const chains = marketCache.answer && Array.isArray(marketCache.answer.chains) ? marketCache.answer.chains : [];
  const entry = chains.find((c) => marketObject(c) && c.chain === slug && marketLink(c.explorer));
  if (entry) {
    const base = marketLink(entry.explorer).replace(/\/+$/, '');
    return typeof entry.contract === 'string' && /^0x[0-9a-fA-F]+$/.test(entry.contract) ? base + '/token/' + entry.contract : base;
  }
  return marketLink(chainInfo(slug).explorer);
}

// Register numbers run across both chains in mint order: #1 is the first operator ever minted.
function buildRegister(list) {
  const chainRank = (op) => {
    const i = OP_CHAINS.indexOf(opChain(op));
    return i < 0 ? OP_CHAINS.length : i;
  };
  const ordered = list.slice().sort((a, b) => {
    const ta = opMintedAt(a);
    const tb = opMintedAt(b);
    if (!ta !== !tb) return ta ? -1 : 1;
    return ta - tb || chainRank(a) - chainRank(b) || a.tokenId - b.tokenId;
  });
  const register = new Map();
  for (const op of ordered) {
    const key = opKey(op);
    if (!register.has(key)) register.set(key, register.size + 1);
  }
  return register;
}

function sortedOps(list) {
  const keyOf = {
    number: opNumber,
    price: (op) => (opListed(op) ? op.listing.eth : 0),
    rank: (op) => marketNumber(op.prestige) * 1000000 + marketNumber(op.rank),
    grits: (op) => marketNumber(op.grits),
  }[opSort.key];
  return list.slice().sort((a, b) => {
    if (opSort.key === 'price' && opListed(a) !== opListed(b)) return opListed(a) ? -1 : 1;
    return (keyOf(a) - keyOf(b)) * opSort.dir || opNumber(b) - opNumber(a);
  });
}

// Answer fields are checked once here, so drawing never meets an operator it cannot number.
function cleanRoster(answer) {
  const list = marketObject(answer) && Array.isArray(answer.roster) ? answer.roster : [];
  const seen = new Set();
  return list.filter((op) => {
    if (!marketObject(op) || typeof op.tokenId !== 'number' || !Number.isFinite(op.tokenId)) return false;
    if (op.chain !== undefined && typeof op.chain !== 'string') return false;
    const key = opKey(op);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function loadRoster(force) {
  if (marketCache.loading) return marketCache.loading;
  if (!force && marketCache.roster && Date.now() - marketCache.loadedAt < ROSTER_FRESH_MS) {
    drawOps();
    return Promise.resolve(marketCache.roster);
  }
  marketCache.loading = (async () => {
    try {
      const answer = await marketFetch(API + '/operators', {}, MARKET_TIMEOUT_MS);
      const roster = cleanRoster(answer);
      marketCache.roster = roster;
      marketCache.answer = marketObject(answer) ? answer : {};
      marketCache.loadedAt = Date.now();
      opRegister = buildRegister(roster);
    } catch (err) {
      // Unreachable or unreadable: the last roster stays.
    }
    marketCache.loading = null;
    drawOps();
    if (wallet) renderNfts();
    return marketCache.roster;
  })();
  drawOps();
  return marketCache.loading;
}

function opRow(op) {
  const chain = chainInfo(opChain(op));
  const row = el('div', 'op');

  row.append(img(chain.icon, 'op-chain', chain.name));

  const number = el('div', 'op-num');
  const n = opNumber(op);
  const mark = el('div', 'accent', n ? '#' + n : '#' + op.tokenId);
  mark.title = t('market.chain-token', { chain: chain.name, id: String(op.tokenId) });
  number.append(mark, el('div', 'op-sub', opMintDate(op)));
  row.append(number);

  const name = el('div', 'op-name', opName(op));
  name.title = opName(op);
  row.append(name);

  row.append(el('div', 'op-rank', opRankText(op)));

  const grits = el('div', 'op-grits');
  grits.append(el('div', null, t('market.grits', { grits: fmt(marketNumber(op.grits)) })), el('div', 'op-sub', opPlayed(op)));
  row.append(grits);

  const owner = el('div', 'op-owner mono', typeof op.owner === 'string' ? short(op.owner) : '');
  if (typeof op.owner === 'string') owner.title = op.owner;
  row.append(owner);

  const price = el('div', 'op-price');
  if (opListed(op)) {
    price.append(el('div', null, opPriceText(op.listing.eth) + ' ' + opCurrency(op)));
    const usd = marketNumber(op.listing.usd);
    if (usd > 0) price.append(el('div', 'op-sub', '$' + fmt(usd)));
    const url = marketLink(op.listing.url);
    if (url) {
      const buy = el('a', 'op-buy', 'BUY');
      buy.href = url;
      buy.target = '_blank';
      buy.rel = 'noopener';
      price.append(buy);
    }
  } else {
    price.append(el('div', 'op-sub', t('market.not-for-sale')));
  }
  row.append(price);

  const explorer = opExplorer(op);
  if (explorer) {
    const link = el('a', 'op-explorer', '↗');
    link.href = explorer;
    link.target = '_blank';
    link.rel = 'noopener';
    link.title = t('market.view-on-explorer');
    link.setAttribute('aria-label', t('market.view-on-explorer'));
    row.append(link);
  } else {
    row.append(el('span'));
  }
  return row;
}

function drawOps() {
  const list = $('ops');
  if (!list) return;
  const roster = marketCache.roster;
  if (!roster) {
    const line = marketCache.loading ? t('ops.loading-operators') : t('market.unreachable-retry');
    // A failure is said aloud once, when it replaces what the board showed.
    if (!marketCache.loading && list.textContent !== line && view === 'library' && curTab === 'characters') announce(line);
    list.replaceChildren(el('p', 'note', line));
  } else if (!roster.length) {
    list.replaceChildren(el('p', 'note', t('market.no-operators')));
  } else {
    list.replaceChildren(...sortedOps(roster).map(opRow));
  }
}

function chooseSort(key) {
  if (opSort.key === key) opSort.dir = -opSort.dir;
  else {
    opSort.key = key;
    opSort.dir = key === 'price' ? 1 : -1; // cheapest first
  }
  for (const button of document.querySelectorAll('#ops-sorts [data-sort]')) {
    button.setAttribute('aria-pressed', button.dataset.sort === opSort.key ? 'true' : 'false');
  }
  drawOps();
  if (wallet) renderNfts();
}

function wireSorts() {
  for (const button of document.querySelectorAll('#ops-sorts [data-sort]')) {
    button.addEventListener('click', () => chooseSort(button.dataset.sort));
  }
}

// ---- Balances

function balanceCall(token, address) {
  if (!token.contract) return { method: 'eth_getBalance', params: [address, 'latest'] };
  const owner = address.replace(/^0x/i, '').toLowerCase().padStart(64, '0');
  return { method: 'eth_call', params: [{ to: token.contract, data: '0x70a08231' + owner }, 'latest'] };
}

// The token's balance in whole tokens, or null when no endpoint gave a readable one.
async function rpcBalance(token, address) {
  const call = balanceCall(token, address);
  for (const endpoint of RPC[token.chain] || []) {
    let answer;
    try {
      answer = await marketFetch(
        endpoint,
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: call.method, params: call.params }),
        },
        RPC_TIMEOUT_MS
      );
    } catch (err) {
      continue;
    }
    const result = marketObject(answer) ? answer.result : undefined;
    // A quantity that is not hexadecimal is as good as no answer: the next endpoint may do better.
    if (typeof result !== 'string' || !/^0x[0-9a-fA-F]*$/.test(result)) continue;
    const wei = result === '0x' ? 0n : BigInt(result);
    // Divide as integers first, so large balances never lose their whole part to rounding.
    return Number(wei / WEI_PER_TOKEN) + Number(wei % WEI_PER_TOKEN) / 1e18;
  }
  return null;
}

function amount(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return '-';
  if (value === 0) return '0';
  if (value < 0.0001) return '<' + fmtNum(0.0001, { maximumFractionDigits: 4 });
  if (value < 1) return fmtNum(value, { maximumFractionDigits: 4 });
  if (value < 1000) return fmtNum(value, { maximumFractionDigits: 2 });
  return fmtNum(value, { maximumFractionDigits: 0 });
}

function tokenCell(token, run, address) {
  const chain = CHAINS[token.chain];
  const cell = el('div', 'w-token');
  cell.dataset.token = token.id;
  const value = el('span', 'w-val', '…');
  const line = el('div', 'w-amt');
  const symbol = el('b', null, token.symbol);
  symbol.translate = false;
  line.append(value, ' ', symbol);
  const text = el('div');
  const chainName = el('div', 'w-chain', chain.name);
  chainName.translate = false;
  text.append(line, chainName);
  cell.append(img(token.icon, 'w-icon', chain.name), text);
  rpcBalance(token, address).then((balance) => {
    if (run !== walletRun) return;
    // Long amounts may wrap, but only after a group separator.
    const groups = amount(balance).split(',');
    value.replaceChildren();
    groups.forEach((group, i) => {
      if (i) value.append(el('wbr'));
      value.append(group + (i < groups.length - 1 ? ',' : ''));
    });
  });
  return cell;
}

function loadWallet() {
  const run = ++walletRun;
  const address = wallet;
  if (!address) return;

  $('w-tokens').replaceChildren(...TOKENS.map((t) => tokenCell(t, run, address)));

  ownedAssets = null;
  marketFetch(API + '/props?owner=' + encodeURIComponent(address), {}, MARKET_TIMEOUT_MS).then(
    (answer) => {
      if (run !== walletRun) return;
      ownedAssets = marketObject(answer) && Array.isArray(answer.owned) ? answer.owned.filter(marketObject) : [];
      renderNfts();
    },
    () => {
      if (run !== walletRun) return;
      ownedAssets = [];
      renderNfts();
    }
  );

  // The forced load is marked in progress before the first draw, so the groups say "Loading…".
  loadRoster(true);
  renderNfts();
}

function nftHead(icon, name, count) {
  const head = el('h3', 'nft-head');
  const title = el('span', null, name);
  title.translate = false; // the chain's name
  head.append(img(icon, 'nft-icon', ''), title);
  if (count !== null) head.append(el('span', 'count', fmtNum(count)));
  return head;
}

function opFaceSize(name) {
  const n = Array.from(name).length;
  return n <= 5 ? 40 : n <= 8 ? 28 : n <= 11 ? 22 : n <= 15 ? 17 : 14;
}

function opCard(op) {
  const name = opName(op);
  const card = el('div', 'nft');
  const face = el('div', 'nft-face', name);
  face.style.fontSize = opFaceSize(name) + 'px';
  card.append(face, el('h4', 'nft-name', name));
  card.append(el('div', 'nft-sub', t('market.operator-number', { id: String(opNumber(op) || op.tokenId) }) + ' · ' + opRankText(op)));
  card.append(
    el('div', 'nft-sub', opListed(op) ? t('market.listed-for', { price: opPriceText(op.listing.eth), currency: opCurrency(op) }) : t('market.grits', { grits: fmt(marketNumber(op.grits)) }))
  );
  return card;
}

function assetCard(asset) {
  const url = marketLink(asset.url);
  const card = el(url ? 'a' : 'div', 'nft');
  if (url) {
    card.href = url;
    card.target = '_blank';
    card.rel = 'noopener';
  }
  const face = el('div', 'nft-face', 'S');
  face.style.fontSize = '40px';
  const picture = marketLink(asset.image, true);
  if (picture) {
    const pic = img(picture, 'nft-pic', '');
    pic.loading = 'lazy';
    pic.addEventListener('error', () => pic.replaceWith(face));
    card.append(pic);
  } else {
    card.append(face);
  }
  const id = typeof asset.tokenId === 'string' || typeof asset.tokenId === 'number' ? String(asset.tokenId) : '';
  const name = typeof asset.name === 'string' && asset.name ? asset.name : id ? 'ASSET #' + id : 'ASSET';
  card.append(el('h4', 'nft-name', name), el('div', 'nft-sub', t('market.sandbox-asset')));
  return card;
}

function renderNfts() {
  const box = $('w-nfts');
  if (!wallet || !box) return;
  const roster = marketCache.roster;
  const mine = roster ? roster.filter((op) => typeof op.owner === 'string' && op.owner.toLowerCase() === wallet) : [];
  const parts = [];
  for (const slug of OP_CHAINS) {
    const chain = CHAINS[slug];
    const here = mine.filter((op) => opChain(op) === slug);
    const group = el('section', 'nft-group');
    group.dataset.chain = slug;
    group.append(nftHead(chain.icon, chain.name, roster ? here.length : null));
    const grid = el('div', 'nft-grid');
    if (!roster) {
      grid.append(el('p', 'note', marketCache.loading ? t('common.loading') : t('market.unreachable')));
    } else if (!here.length) {
      grid.append(el('p', 'note', t('market.no-operators-on', { chain: chain.name })));
    } else {
      grid.append(...sortedOps(here).map(opCard));
    }
    group.append(grid);
    parts.push(group);
  }
  if (ownedAssets && ownedAssets.length) {
    const group = el('section', 'nft-group');
    group.dataset.chain = 'polygon';
    group.append(nftHead(CHAINS.polygon.icon, CHAINS.polygon.name, ownedAssets.length));
    const grid = el('div', 'nft-grid');
    grid.append(...ownedAssets.map(assetCard));
    group.append(grid);
    parts.push(group);
  }
  box.replaceChildren(...parts);
}

// Signing out forgets the last wallet's numbers at once; answers still on their way are dropped.
sessionHooks.push(() => {
  if (wallet) return;
  walletRun++;
  ownedAssets = null;
  $('w-tokens').replaceChildren();
  $('w-nfts').replaceChildren();
});

$('w-disconnect').addEventListener('click', logOut);
wireSorts();
loadRoster();

'use strict';
// The Social view: a read-only feed of public posts about web3 gaming, built and cached by the
// service. Loaded while the view is open, refreshed every five minutes; a post opens in the browser.

const NETWORKS = {
  farcaster: { name: 'Farcaster', color: '#a58bff' },
  lens: { name: 'Lens', color: '#7dd87d' },
  zora: { name: 'Zora', color: '#e6eef0' },
};

(() => {
  const FRESH_FOR_MS = 5 * 60 * 1000;
  const DAY_S = 86400;

  let loadedAt = 0; // time of the last successful load; 0 before the first
  let loading = false;
  let timer = 0;

  const text = (v) => (typeof v === 'string' ? v : '');
  // Only web addresses become links and pictures; anything else from a feed is dropped.
  const webAddress = (v) => (typeof v === 'string' && /^https?:\/\//i.test(v) ? v : '');

  function ago(at) {
    const seconds = Math.max(0, Math.floor((Date.now() - at) / 1000));
    if (seconds < 60) return t('ago.now');
    if (seconds < 3600) return t('ago.minutes', { n: Math.floor(seconds / 60) });
    if (seconds < DAY_S) return t('ago.hours', { n: Math.floor(seconds / 3600) });
    if (seconds < 30 * DAY_S) return t('ago.days', { n: Math.floor(seconds / DAY_S) });
    return fmtDate(at);
  }

  function letterCircle(name) {
    const letter = el('span', 'post-avatar post-letter', name ? name.charAt(0).toUpperCase() : '?');
    letter.translate = false;
    return letter;
  }

  function avatar(author) {
    const name = author.name || author.handle;
    const src = webAddress(author.avatar);
    if (!src) return letterCircle(name);
    const pic = img(src, 'post-avatar', '');
    pic.loading = 'lazy';
    pic.referrerPolicy = 'no-referrer';
    pic.addEventListener('error', () => pic.replaceWith(letterCircle(name)), { once: true });
    return pic;
  }

  function card(post) {
    const url = webAddress(post.url);
    const node = el(url ? 'a' : 'div', 'post');
    if (url) {
      node.href = url;
      node.target = '_blank';
      node.rel = 'noopener';
    }
    const author = post.author && typeof post.author === 'object' ? post.author : {};
    const who = { name: text(author.name), handle: text(author.handle), avatar: author.avatar };
    const network = text(post.network);
    const app = text(post.app);

    const top = el('div', 'post-top');
    const byline = el('div', 'post-by');
    byline.append(who.name || who.handle ? userText('div', 'post-name', who.name || who.handle) : el('div', 'post-name', t('social.unknown')));
    const meta = [];
    if (who.handle) meta.push('@' + who.handle);
    if (app) meta.push(t(network === 'lens' ? 'social.via-app' : 'social.in-app', { app }));
    if (typeof post.at === 'number' && Number.isFinite(post.at)) meta.push(ago(post.at));
    byline.append(el('div', 'post-meta', meta.join(' · ')));
    top.append(avatar(who), byline);
    if (network) {
      const known = NETWORKS[network];
      const badge = el('span', 'post-net', known ? known.name : network);
      badge.translate = false; // the network's name
      if (known) {
        badge.style.background = known.color;
        badge.classList.add('known');
      }
      top.append(badge);
    }
    node.append(top);

    const body = text(post.text);
    if (body) node.append(userText('p', 'post-text', body));

    const picture = webAddress(post.image);
    if (picture) {
      const pic = img(picture, 'post-image', '');
      pic.loading = 'lazy';
      pic.referrerPolicy = 'no-referrer';
      pic.addEventListener('error', () => pic.remove(), { once: true });
      node.append(pic);
    }
    return node;
  }

  async function load(force) {
    if (loading) return;
    if (!force && loadedAt && Date.now() - loadedAt < FRESH_FOR_MS) return;
    loading = true;
    const feed = $('social-feed');
    $('social-refresh').disabled = true;
    try {
      let answer = null;
      const res = await fetch(API + '/social');
      if (!res.ok) throw new Error('The feed answered ' + res.status);
      try {
        answer = await res.json();
      } catch (err) {
        answer = null;
      }
      const posts = answer && Array.isArray(answer.posts) ? answer.posts.filter((p) => p && typeof p === 'object') : [];
      feed.replaceChildren();
      if (!posts.length) feed.append(el('p', 'note', t('social.no-posts')));
      for (const post of posts) feed.append(card(post));
      loadedAt = Date.now();
    } catch (err) {
      if (!loadedAt) {
        const line = t('social.failed');
        feed.replaceChildren(el('p', 'note', line));
        announce(line);
      }
    } finally {
      loading = false;
      $('social-refresh').disabled = false;
    }
  }

  $('social-refresh').addEventListener('click', () => load(true));

  viewHooks.push((v) => {
    clearInterval(timer);
    timer = 0;
    if (v !== 'social') return;
    load(false);
    // A hidden overlay fetches nothing; shown again, it opens on Friends, and coming back to Social
    // reloads the feed that has gone stale meanwhile.
    timer = setInterval(() => {
      if (!OVERLAY || overlayVisible) load(true);
    }, FRESH_FOR_MS);
  });
})();

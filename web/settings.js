'use strict';
// The Settings view: colour themes (kept per browser profile, followed live by every window of the
// page), desktop notifications, the main window's display mode with F11, and the Remix account.

const THEMES = [
  {
    key: 'vomlar',
    name: 'VOMLAR',
    note: "Slate, amber and teal. The launcher's own.",
    colors: {
      ink: '#0d1418', rail: '#121c21', panel: '#18252b', panel2: '#1f3038', line: '#2a3d46',
      fg: '#e6eef0', dim: '#8fa5ad', amber: '#f2b233', 'amber-ink': '#1b1403', teal: '#4fc3c8',
    },
  },
  {
    key: 'gravepit',
    name: 'Gravepit',
    note: 'Near-black and one red.',
    colors: {
      ink: '#08090c', rail: '#0d0f14', panel: '#12141a', panel2: '#191c23', line: '#1c1f26',
      fg: '#f2f3f5', dim: '#8b9099', amber: '#ff3b30', 'amber-ink': '#ffffff', teal: '#ff6a61',
    },
  },
  {
    key: 'mlg',
    name: 'MLG',
    note: 'Red, blue and white.',
    colors: {
      ink: '#061129', rail: '#0b1e42', panel: '#0f2550', panel2: '#143060', line: '#1b3f79',
      fg: '#ffffff', dim: '#93b0d8', amber: '#e6485b', 'amber-ink': '#ffffff', teal: '#3b86e0',
    },
  },
  {
    key: 'kawaii',
    name: 'Kawaii',
    note: 'Pink and lilac.',
    colors: {
      ink: '#1a0a16', rail: '#2a0f22', panel: '#34142b', panel2: '#421a37', line: '#6b2a52',
      fg: '#fff5fa', dim: '#e3a9c9', amber: '#ff6fb5', 'amber-ink': '#1a0a16', teal: '#c084fc',
    },
  },
  {
    key: 'hood',
    name: 'Hood',
    note: 'Black and money green.',
    colors: {
      ink: '#070b08', rail: '#0f150f', panel: '#132016', panel2: '#18291c', line: '#1c5c2f',
      fg: '#f2fbf4', dim: '#8fb79b', amber: '#00c805', 'amber-ink': '#04140a', teal: '#2ee87a',
    },
  },
];

// Web mode only: whether the player turned the browser's notifications on here and the browser
// still allows them. Desktop windows ask the native side instead, which keeps the switch.
let webNotificationsOn = () => false;

(() => {
  const THEME_KEY = 'vomlar.theme';
  const NOTIFY_KEY = 'vomlar.notifications';
  const DEFAULT_THEME = 'vomlar';

  let current = DEFAULT_THEME;
  let fullscreen = false;
  let remix = false;
  let notifications = !!SHELL; // desktop: on until the native settings say otherwise

  const browserNotices = () => (typeof Notification === 'function' ? Notification : null);

  function storedNotify() {
    try {
      return localStorage.getItem(NOTIFY_KEY) === 'on';
    } catch (err) {
      return false;
    }
  }

  function keepNotify(on) {
    try {
      localStorage.setItem(NOTIFY_KEY, on ? 'on' : 'off');
    } catch (err) {
      // No storage: the choice holds for this tab only.
    }
  }

  if (!SHELL) {
    webNotificationsOn = () => {
      const api = browserNotices();
      return !!api && api.permission === 'granted' && storedNotify();
    };
    notifications = webNotificationsOn();
  }

  function drawNotify(message) {
    for (const button of $('s-notify').querySelectorAll('[data-on]')) {
      button.setAttribute('aria-pressed', (button.dataset.on === 'true') === notifications ? 'true' : 'false');
    }
    $('s-notify-msg').textContent = message || '';
  }

  async function setNotify(on) {
    if (SHELL) {
      notifications = on;
      drawNotify();
      shellCall('set_notifications', { on }).catch(() => {});
      return;
    }
    const api = browserNotices();
    if (on && !api) {
      notifications = false;
      drawNotify(t('settings.notify-unsupported'));
      return;
    }
    let allowed = !on || (api && api.permission === 'granted');
    if (on && !allowed) {
      try {
        allowed = (await api.requestPermission()) === 'granted';
      } catch (err) {
        allowed = false;
      }
    }
    keepNotify(on && allowed);
    notifications = on && allowed;
    drawNotify(on && !allowed ? t('settings.notify-blocked') : '');
  }

  function storedTheme() {
    try {
      return localStorage.getItem(THEME_KEY);
    } catch (err) {
      return null;
    }
  }

  function drawThemes() {
    for (const button of $('s-themes').children) {
      button.setAttribute('aria-pressed', button.dataset.theme === current ? 'true' : 'false');
    }
  }

  // An unknown key (say from a later version) shows the launcher's own theme but stays stored.
  function apply(key) {
    const theme = THEMES.find((t) => t.key === key) || THEMES.find((t) => t.key === DEFAULT_THEME);
    current = theme.key;
    const root = document.documentElement.style;
    for (const [role, value] of Object.entries(theme.colors)) root.setProperty('--' + role, value);
    // The style sheet darkens or lightens the accent where a theme's own is too faint to read.
    document.documentElement.dataset.theme = theme.key;
    drawThemes();
  }

  function choose(key) {
    try {
      localStorage.setItem(THEME_KEY, key);
    } catch (err) {
      // No storage: the theme still applies for this window.
    }
    apply(key);
  }

  // The note follows the page's language; the theme's name is a name and stays.
  function themeNote(key) {
    const note = el('span', 'theme-note', t('theme.' + key + '.note'));
    note.dataset.i18n = 'theme.' + key + '.note';
    return note;
  }

  function buildThemes() {
    const grid = $('s-themes');
    for (const theme of THEMES) {
      const button = el('button', 'theme');
      button.type = 'button';
      button.dataset.theme = theme.key;
      const swatches = el('span', 'swatches');
      for (const role of ['ink', 'panel2', 'amber', 'teal']) {
        const swatch = el('span', 'swatch');
        swatch.style.background = theme.colors[role];
        swatches.append(swatch);
      }
      const name = el('span', 'theme-name', theme.name);
      name.translate = false;
      button.append(swatches, name, themeNote(theme.key));
      button.addEventListener('click', () => choose(theme.key));
      grid.append(button);
    }
  }

  function drawDisplay() {
    for (const button of $('s-display').querySelectorAll('[data-fs]')) {
      button.setAttribute('aria-pressed', (button.dataset.fs === 'true') === fullscreen ? 'true' : 'false');
    }
  }

  function drawRemix() {
    const status = $('s-remix-status');
    status.textContent = remix ? t('settings.connected') : t('settings.remix-not-connected');
    status.classList.toggle('on', remix);
    $('s-remix').textContent = remix ? t('settings.switch-remix') : t('settings.connect-remix');
  }

  function setDisplay(on) {
    fullscreen = on;
    drawDisplay();
    if (SHELL) shellCall('set_display', { fullscreen: on }).catch(() => {});
  }

  buildThemes();
  apply(storedTheme() || DEFAULT_THEME);

  // Another window of the page (the overlay, another tab) chose a theme: follow it at once.
  window.addEventListener('storage', (e) => {
    if (e.key === THEME_KEY || e.key === null) apply(e.key === null ? DEFAULT_THEME : e.newValue || DEFAULT_THEME);
  });

  for (const button of $('s-display').querySelectorAll('[data-fs]')) {
    button.addEventListener('click', () => setDisplay(button.dataset.fs === 'true'));
  }
  // In a plain browser F11 stays the browser's own: the page has no display mode to switch there.
  if (!OVERLAY && SHELL) {
    window.addEventListener('keydown', (e) => {
      if (e.key !== 'F11') return;
      e.preventDefault();
      setDisplay(!fullscreen);
    });
  }

  for (const button of $('s-notify').querySelectorAll('[data-on]')) {
    button.addEventListener('click', () => setNotify(button.dataset.on === 'true'));
  }

  $('s-remix').addEventListener('click', () => {
    if (OVERLAY) closeOverlay(); // the Remix window must not open under the overlay
    shellCall('connect_remix').catch(() => {});
  });

  // Every session of the player ends at the service; this one then ends here too. Refused, the
  // player stays signed in and reads why.
  async function signOutEverywhere() {
    const tok = token;
    if (!tok) return;
    const button = $('s-signout-all');
    const msg = $('s-signout-msg');
    button.disabled = true;
    msg.textContent = '';
    const res = await signOutAtService(tok, { all: true });
    const status = res ? res.status : 0;
    const answer = res ? await res.json().catch(() => null) : null;
    button.disabled = false;
    if (token !== tok) return; // signed out, or signed in anew, meanwhile
    if (status >= 200 && status < 300 && answer && answer.ok === true) {
      forgetSession();
      return;
    }
    const reason = answer && typeof answer.error === 'string' && answer.error ? answer.error : '';
    msg.textContent = reason
      ? t('settings.signout-failed-reason', { reason })
      : status
        ? t('settings.signout-refused')
        : t('settings.signout-no-answer');
  }

  $('s-signout-all').addEventListener('click', () => {
    signOutEverywhere().catch((err) => console.error(err));
  });
  sessionHooks.push(() => {
    $('s-session-box').hidden = !wallet;
    $('s-signout-msg').textContent = '';
  });
  $('s-session-box').hidden = !wallet;

  drawDisplay();
  drawRemix();
  drawNotify();
  languageHooks.push(drawRemix);
  if (SHELL) {
    shellListen('vomlar://remix', (e) => {
      remix = !!(e && e.payload);
      drawRemix();
    });
    shellCall('get_settings')
      .then((s) => {
        fullscreen = !!(s && s.fullscreen === true);
        remix = !!(s && s.remix === true);
        notifications = !(s && s.notifications === false);
        drawDisplay();
        drawRemix();
        drawNotify();
      })
      .catch(() => {});
  }
})();

'use strict';
// Settings' language choice. In the desktop the native settings own it ("language" in
// settings.json): every launcher window hears a change at once as "vomlar://language", and this
// browser's "vomlar.language" only remembers it for the next first screen. In web mode the
// choice lives in local storage, where other tabs see it change.

(() => {
  function remember(choice) {
    try {
      if (choice) localStorage.setItem(LANGUAGE_KEY, choice);
      else localStorage.removeItem(LANGUAGE_KEY);
    } catch (err) {
      // No storage: the choice holds until the page is closed.
    }
  }

  function take(choice) {
    const tag = typeof choice === 'string' ? choice : '';
    remember(tag);
    applyLanguage(tag);
    draw();
  }

  // "System" first, then each language by its own name, in its own language and direction.
  function build() {
    const row = $('s-language');
    const system = el('button', null, t('settings.language.system'));
    system.type = 'button';
    system.dataset.language = '';
    system.dataset.i18n = 'settings.language.system';
    row.append(system);
    for (const [tag, name] of LANGUAGES) {
      const button = el('button', null, name);
      button.type = 'button';
      button.dataset.language = tag;
      button.lang = tag;
      button.dir = RTL_LANGUAGES.has(tag) ? 'rtl' : 'ltr';
      button.translate = false;
      row.append(button);
    }
    for (const button of row.children) button.addEventListener('click', () => choose(button.dataset.language));
  }

  function draw() {
    for (const button of $('s-language').children) {
      button.setAttribute('aria-pressed', button.dataset.language === languageChoice ? 'true' : 'false');
    }
  }

  function choose(choice) {
    take(choice);
    if (SHELL) shellCall('set_language', { language: choice }).catch(() => {});
  }

  build();
  draw();

  if (SHELL) {
    shellListen('vomlar://language', (e) => take(e ? e.payload : ''));
    shellCall('get_settings')
      .then((s) => take(s && typeof s.language === 'string' ? s.language : ''))
      .catch(() => {});
  } else {
    window.addEventListener('storage', (e) => {
      if (e.key === LANGUAGE_KEY || e.key === null) take(e.key === null ? '' : e.newValue || '');
    });
  }
})();

'use strict';
// The Profile view: the name the player goes by in the launcher, picked from the names the wallet
// holds (checked by the service), in a drop-down that works with mouse, keyboard and controller.

// The kinds of name, in the order the picker lists them.
const SOURCES = [
  { kind: 'gravepit', label: 'names.gravepit', picture: 'gravepit-logo.jpg', none: 'names.gravepit-none' },
  { kind: 'eth', label: 'names.eth', mark: 'ENS', none: 'names.eth-none' },
  { kind: 'ron', label: 'names.ron', picture: 'img/ronin.png', none: 'names.ron-none' },
  { kind: 'ud', label: 'names.ud', mark: 'UD', none: 'names.ud-none' },
  { kind: 'address', label: 'names.address', mark: '0x', none: '' },
];

// The mark of a kind of name (GRAVEPIT's logo, "ENS", Ronin's logo, "UD", "0x"), wherever names of
// several kinds are shown side by side, so that one kind cannot pass for another. `labelled`: the
// mark alone says the kind to a screen reader (no label beside it).
function nameMark(kind, labelled) {
  const s = SOURCES.find((x) => x.kind === kind);
  const circle = el('span', 'pn-mark');
  circle.translate = false; // ENS, UD, 0x: marks, not words
  if (s.picture) circle.append(img(s.picture, '', ''));
  // Labelled, the letters are drawn by the style sheet: the row's text stays the name alone.
  else if (labelled) circle.dataset.mark = s.mark;
  else circle.textContent = s.mark;
  if (labelled) {
    circle.setAttribute('role', 'img');
    circle.setAttribute('aria-label', t(s.label));
    circle.title = t(s.label);
    circle.dataset.kind = kind;
  }
  return circle;
}

(() => {
  let record = null; // {chosen: {kind, name} | null, options: {gravepit: [], eth, ron, ud, address}}
  let open = false;
  let saving = false;

  const text = (v) => (typeof v === 'string' ? v : '');
  const source = (kind) => SOURCES.find((s) => s.kind === kind);

  function cleanChosen(c) {
    if (!c || typeof c !== 'object' || !source(c.kind) || !text(c.name)) return null;
    return { kind: c.kind, name: c.name };
  }

  function cleanOptions(o) {
    const options = o && typeof o === 'object' ? o : {};
    const names = Array.isArray(options.gravepit) ? options.gravepit.filter((n) => typeof n === 'string' && n) : [];
    return { gravepit: names, eth: text(options.eth), ron: text(options.ron), ud: text(options.ud), address: text(options.address) };
  }

  function nameFromRecord() {
    if (!record) return '';
    if (record.chosen) return record.chosen.name;
    return record.options.gravepit[0] || '';
  }

  // The name is shared by every launcher window: it goes to the owner, who announces it.
  function shareRecordName(since) {
    return shareName(nameFromRecord(), since);
  }

  async function load(again) {
    if (!wallet || !token) {
      record = null;
      draw();
      return;
    }
    const session = token;
    const asked = nameRevision;
    try {
      const res = await fetch(API + '/identity', { headers: { Authorization: 'Bearer ' + token } });
      if (res.ok) {
        const data = await res.json();
        // A choice saved meanwhile, here or in another window, is newer than this answer.
        if (token === session && !saving && data && typeof data === 'object') {
          record = { chosen: cleanChosen(data.chosen), options: cleanOptions(data.options) };
          if (asked === nameRevision) await shareRecordName(asked);
          // A newer name won meanwhile: this answer's list may be older than it, so ask once more.
          if (nameFromRecord() !== displayName && !again) return load(true);
        }
      }
    } catch (err) {
      // The names box keeps what it showed; the next visit asks again.
    }
    if (token === session) draw();
  }

  function rows() {
    const out = [];
    const names = record.options.gravepit;
    if (names.length) for (const name of names) out.push({ kind: 'gravepit', name });
    else out.push({ kind: 'gravepit', name: '' });
    for (const s of SOURCES.slice(1)) out.push({ kind: s.kind, name: record.options[s.kind] });
    return out;
  }

  function inUse(row) {
    const chosen = record.chosen;
    if (chosen) return row.kind === chosen.kind && (row.kind !== 'gravepit' || row.name === chosen.name);
    return row.kind === 'gravepit' && !!row.name && row.name === displayName;
  }

  const mark = nameMark;

  function picker(current) {
    const button = el('button', 'namechoice namepick');
    button.type = 'button';
    button.id = 'p-pick';
    button.setAttribute('aria-haspopup', 'listbox');
    button.setAttribute('aria-expanded', open ? 'true' : 'false');
    button.setAttribute('aria-controls', 'p-list');
    button.disabled = saving;
    const kind = current ? current.kind : 'address';
    const name = current ? current.name : displayName || short(wallet);
    const words = el('span', 'pn-words');
    words.append(userText('span', 'pn-name', name || '-'), el('span', 'pn-kind', t(source(kind).label)));
    button.append(mark(kind), words, el('span', 'pn-caret', open ? '\u25b4' : '\u25be'));
    button.addEventListener('click', () => {
      open = !open;
      draw();
      if (open) {
        // The list opens on the name in use, as a listbox does; else on the first that can be chosen.
        const list = $('p-list');
        const first = list && (list.querySelector('[aria-selected="true"]:not(:disabled)') || list.querySelector('[role="option"]:not(:disabled)'));
        if (first) first.focus();
      } else {
        focusPicker();
      }
    });
    return button;
  }

  function option(row, used) {
    const s = source(row.kind);
    const button = el('button', 'namechoice pn-option');
    button.type = 'button';
    button.setAttribute('role', 'option');
    button.setAttribute('aria-selected', used ? 'true' : 'false');
    button.dataset.kind = row.kind;
    button.dataset.name = row.name;
    button.disabled = saving || !row.name;
    if (button.disabled) button.setAttribute('aria-disabled', 'true');
    const words = el('span', 'pn-words');
    words.append(userText('span', 'pn-name', row.name || '-'), el('span', 'pn-kind', t(row.name ? s.label : s.none || s.label)));
    button.append(mark(row.kind), words);
    if (used) button.append(el('span', 'tag pn-used', t('names.in-use')));
    button.addEventListener('click', () => {
      open = false;
      if (used) {
        draw();
        focusPicker();
        return;
      }
      choose(row.kind, row.name);
    });
    return button;
  }

  function focusPicker() {
    const button = $('p-pick');
    if (button && !button.disabled) button.focus();
  }

  // Where the keyboard is inside the names box, so a redraw (a late answer, a save) can put it back.
  function focusInBox(box) {
    const at = document.activeElement;
    if (!at || !box.contains(at)) return null;
    return at.id === 'p-pick' ? { picker: true } : { kind: at.dataset.kind, name: at.dataset.name };
  }

  function restoreFocus(was) {
    if (!was) return;
    const list = $('p-list');
    if (!was.picker && list) {
      const options = [...list.querySelectorAll('[role="option"]:not(:disabled)')];
      const target = options.find((o) => o.dataset.kind === was.kind && o.dataset.name === was.name) || options[0];
      if (target) {
        target.focus();
        return;
      }
    }
    focusPicker();
  }

  function draw() {
    const box = $('p-names');
    const was = focusInBox(box);
    drawBox(box);
    restoreFocus(was);
  }

  function drawBox(box) {
    const signedIn = !!wallet;
    $('p-off').hidden = signedIn;
    $('p-on').hidden = !signedIn;
    if (!signedIn) {
      open = false;
      box.replaceChildren();
      return;
    }
    $('p-name').textContent = displayName || short(wallet);
    $('p-addr').textContent = wallet;
    if (!record) {
      open = false;
      box.replaceChildren(el('p', 'note', t('names.looking-up')));
      return;
    }
    const all = rows();
    const current = all.find(inUse) || null;
    box.replaceChildren(picker(current));
    if (open) {
      const list = el('div', 'pn-list');
      list.id = 'p-list';
      list.setAttribute('role', 'listbox');
      list.setAttribute('aria-label', t('p-on.display-name'));
      for (const row of all) list.append(option(row, row === current));
      box.append(list);
    }
  }

  async function choose(kind, name) {
    if (saving) return;
    saving = true;
    const session = token;
    $('p-msg').textContent = t('names.checking');
    draw();
    let message;
    try {
      const res = await fetch(API + '/identity', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify({ use: kind, name }),
      });
      let data = {};
      try {
        data = await res.json();
      } catch (err) {
        data = {};
      }
      if (!data || typeof data !== 'object') data = {};
      const chosen = cleanChosen(data.chosen);
      if (res.ok && chosen) {
        if (token === session && record) {
          record.chosen = chosen;
          if (data.options && typeof data.options === 'object') record.options = cleanOptions(data.options);
          await shareRecordName(null);
        }
        message = t('names.saved', { name: chosen.name });
      } else {
        message = text(data.error) || t('names.could-not-save');
      }
    } catch (err) {
      message = t('names.could-not-save');
    }
    saving = false;
    if (token !== session) return; // the player changed meanwhile; the session hook redrew
    $('p-msg').textContent = message;
    draw();
    focusPicker();
  }

  function close() {
    if (!open) return;
    open = false;
    draw();
    focusPicker();
  }

  window.namePickerOpen = () => open && view === 'profile';
  window.closeNamePicker = close;

  // The list is a listbox: arrows, Home and End move between the options; Escape closes it.
  document.addEventListener('keydown', (e) => {
    if (!open || view !== 'profile') return;
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
      return;
    }
    const list = $('p-list');
    if (!list || !list.contains(document.activeElement)) return;
    const options = [...list.querySelectorAll('[role="option"]:not(:disabled)')];
    const at = options.indexOf(document.activeElement);
    let next = -1;
    if (e.key === 'ArrowDown') next = Math.min(options.length - 1, at + 1);
    else if (e.key === 'ArrowUp') next = Math.max(0, at - 1);
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = options.length - 1;
    else if (e.key === 'Tab') {
      // Leaving the list by keyboard closes it, as a click outside does; Tab goes on from the picker.
      close();
      return;
    }
    if (next < 0) return;
    e.preventDefault();
    options[next].focus();
  });

  // A click outside the names box closes the list. A target that a redraw already removed was
  // inside: the click itself caused that redraw.
  document.addEventListener('click', (e) => {
    if (!open) return;
    const target = e.target;
    if (!target || !target.isConnected || $('p-names').contains(target)) return;
    open = false;
    draw();
  });

  sessionHooks.push(() => {
    record = null;
    open = false;
    $('p-msg').textContent = '';
    load();
  });

  // A name chosen in another window: the picker's list is out of date, the heading is not.
  sharedHooks.push(() => {
    if (!wallet) return;
    if (record && record.chosen && record.chosen.name !== displayName) record = null;
    if (view === 'profile' && !record) load();
    else draw();
  });

  viewHooks.push((v) => {
    if (open) {
      open = false;
      draw();
    }
    if (v === 'profile') load();
  });

  load();
})();

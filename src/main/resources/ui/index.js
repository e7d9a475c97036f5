// Binds the page logic to the document: regions, clicks, keys and focus.
import { installBridge } from './js/bridge.js';
import { Controller } from './js/controller.js';
import { nextInCycle, SHEET_CONTROLS } from './js/focus.js';
import { hotkeyText } from './js/format.js';
import { runIntent } from './js/intents.js';
import { morphElement, morphInto } from './js/morph.js';
import { changedRows } from './js/patch.js';
import { RegionPainter } from './js/regions.js';
import { shortcutIntent } from './js/shortcuts.js';
import { topPrompt } from './js/store.js';
import { successorKey } from './js/tools.js';

const controller = new Controller(installBridge(window));
const painter = new RegionPainter();
const regions = {};
// The markup each region shows (RegionMarkup), by region.
const shown = {};
// Whether the page shows a sheet.
const promptShown = () => Boolean(shown.prompt?.html);
// What the live regions and alerts of each region say, as last drawn.
const liveByRegion = {};
for (const name of ['header', 'tabs', 'notice', 'screen', 'prompt']) regions[name] = document.getElementById(`region-${name}`);
// The regions a sheet covers.
const BACKGROUND = ['header', 'tabs', 'notice', 'screen'];

// Identifies an element across renders: the control of the same action
// for the same row and argument.
function focusId(el) {
  if (!el || el === document.body) return null;
  if (el.dataset?.action) return `[data-action="${el.dataset.action}"]${el.dataset.key ? `[data-key="${CSS.escape(el.dataset.key)}"]` : ''}${el.dataset.arg ? `[data-arg="${CSS.escape(el.dataset.arg)}"]` : ''}`;
  if (el.name) return `[name="${CSS.escape(el.name)}"]`;
  return null;
}

// Where an element is: its selector, its row's key and its action, so that
// focus can go back to it, or to its row when it went away.
function placeOf(el) {
  if (!el || el === document.body) return null;
  return { selector: focusId(el), row: el.closest?.('[data-row]')?.dataset.row ?? el.dataset?.key, action: el.dataset?.action };
}

let scheduled = false;
function scheduleRender() {
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(() => {
    scheduled = false;
    paint();
  });
}

let pendingMenuFocus = false;
// Where focus goes back to once a row menu's action is done, or once a
// prompt closes: the control that led there (a row's menu button follows its
// row when the row moves), so that the next Enter acts where the user was.
let returnFocus = null;
// Where the focus goes back to when the settings or a tool's settings
// close: where it was when the settings opened, the tool's ⋯ that opened
// its settings.
let screenOpener = null;
// A screen opened by a shortcut starts at its heading.
let headingWanted = false;
// The model the page shows: a row that went away is looked up in it.
let shownModel = controller.state.model;
let shownScreen = controller.state.screen;
let shownPromptKind = null;

function screenHeading() {
  return regions.screen.querySelector('[data-screen-heading]') || regions.screen;
}

// The control of a row to focus: the one asked for, the row's main action
// or any of its buttons; for a row that went away, the row that took its
// place (an installed tool's new row), never another tool's.
function rowTarget(key, action, follow = true) {
  if (key === undefined || key === null) return null;
  const row = document.querySelector(`#region-screen [data-row="${CSS.escape(key)}"]`);
  if (row) {
    return row.querySelector(`[data-action="${CSS.escape(action ?? 'primary')}"]`)
      || row.querySelector('[data-action="primary"], [data-action="retry-install"], [data-action="project-open"]')
      || row.querySelector('button');
  }
  const next = follow ? successorKey(shownModel, controller.state.model, key) : null;
  return next === null ? null : rowTarget(next, action, false);
}

function targetOf(place) {
  if (!place) return null;
  return (place.selector && document.querySelector(place.selector)) || rowTarget(place.row, place.action);
}

// Puts focus where the user expects it after a render: into a new prompt, onto
// the first item of a menu just opened, back to where an action, a prompt or
// the settings started, at the top of a screen opened by a shortcut, or
// onto the row whose control went away.
function placeFocus(parts, hadPrompt, samePrompt, lost, before, screenChanged, leftSettings) {
  const prompt = regions.prompt;
  // Looked for only when one was just opened: the query walks the whole list.
  const menu = pendingMenuFocus ? document.querySelector('.menu') : null;
  if (parts.prompt && (!hadPrompt || !prompt.contains(document.activeElement))) {
    const error = prompt.querySelector('.error') && prompt.querySelector('input');
    // A sheet that asks for something that cannot be undone starts on its
    // safe button (data-autofocus) rather than on the destructive default.
    // In a sheet drawn again without the control the user was on, focus
    // goes to what took its place (the agreement's text after its link),
    // never on to the default.
    const target = samePrompt
      ? error || prompt.querySelector('iframe') || sheetTitle()
      : error
        || prompt.querySelector('[data-autofocus]')
        || prompt.querySelector('input:not([type="checkbox"])')
        || prompt.querySelector('[data-default]')
        || prompt.querySelector('button');
    target?.focus();
  } else if (menu) {
    menu.querySelector('[role="menuitem"]')?.focus();
  } else if (!parts.prompt && returnFocus) {
    const target = targetOf(returnFocus) || screenHeading();
    returnFocus = null;
    target.focus();
  } else if (screenChanged && (headingWanted || lost || document.activeElement === document.body)) {
    ((leftSettings && targetOf(screenOpener)) || screenHeading()).focus();
  } else if (lost) {
    (targetOf(before) || screenHeading()).focus();
  }
  headingWanted = false;
  pendingMenuFocus = false;
}

// Brings a region to its new markup (patch.js): only the rows that changed
// when nothing else did, the whole region otherwise, each in place (morph.js).
function updateRegion(region, before, after) {
  const changes = before === undefined ? null : changedRows(before, after);
  const rows = changes && [...region.querySelectorAll('li.row[data-row]')];
  if (!changes || rows.length < changes.reduce((n, c) => Math.max(n, c.index + 1), 0)) {
    morphInto(region, after.html);
    return;
  }
  for (const { index, html } of changes) morphElement(rows[index], html);
}

// While a sheet is open, what is behind it is out of reach: hidden from
// assistive technology and focusable by no means (this engine knows no
// inert, and keeps a focusable element under aria-hidden in its tree):
// controls are disabled and other stops lose their tabindex, each marked
// with what it had, so that closing the sheet gives it back. The handlers
// below refuse its actions as well.
// The walk goes over every control of the list: it runs when a sheet opens
// or closes, and while one is open over the regions drawn again alone.
const FOCUSABLE = 'a[href], button, input, select, textarea, iframe, [tabindex]';
const CAN_DISABLE = ['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA'];
let backgroundBlocked = false;
function blockBackground(blocked, names = BACKGROUND) {
  backgroundBlocked = blocked;
  for (const name of names) {
    const region = regions[name];
    if (blocked) region.setAttribute('aria-hidden', 'true');
    else region.removeAttribute('aria-hidden');
    for (const el of [region, ...region.querySelectorAll(`${FOCUSABLE}, [data-blocked]`)]) {
      if (blocked && !el.hasAttribute('data-blocked')) {
        el.setAttribute('data-blocked', el.getAttribute('tabindex') ?? '');
        if (CAN_DISABLE.includes(el.tagName)) {
          if (el.disabled) el.setAttribute('data-was-disabled', '');
          el.disabled = true;
        }
        el.removeAttribute('tabindex');
      } else if (!blocked && el.hasAttribute('data-blocked')) {
        const was = el.getAttribute('data-blocked');
        if (was !== '') el.setAttribute('tabindex', was);
        if (CAN_DISABLE.includes(el.tagName) && !el.hasAttribute('data-was-disabled')) el.disabled = false;
        el.removeAttribute('data-blocked');
        el.removeAttribute('data-was-disabled');
      }
    }
  }
}

// The sheet's title: where focus goes that has no better place in it (a
// stray key from outside the sheet, focus that reached what is behind it).
function sheetTitle() {
  return regions.prompt.querySelector('#sheet-title');
}

// Whether an element is behind an open sheet (as the state has it: a sheet
// just closed by the same script no longer counts).
function behindSheet(el) {
  return Boolean(topPrompt(controller.state)) && !regions.prompt.contains(el);
}

// With the program's "log_page_paints" (for the benches), each paint says in
// the log which regions it drew again.
let paints = 0;
function logPaint(updated) {
  paints += 1;
  if (controller.state.config?.log_page_paints === true) console.info(`Page paint ${paints}: ${updated.join(', ') || 'nothing'} drawn again`);
}

function paint() {
  const state = controller.state;
  const { parts, markups, changed } = painter.render(state);
  const active = document.activeElement;
  const before = placeOf(active);
  const hadPrompt = promptShown();
  const promptKind = topPrompt(state)?.kind ?? null;
  // A prompt that opens hands focus back, when it closes, to where it was.
  if (parts.prompt && !hadPrompt && !returnFocus) returnFocus = before;
  const screenChanged = shownScreen !== state.screen;
  const leftSettings = screenChanged && (shownScreen === 'settings' || shownScreen === 'tool-settings');
  if (screenChanged && state.screen === 'settings') screenOpener = before;
  if (screenChanged && state.screen === 'tool-settings') {
    const key = state.toolSettingsKey;
    screenOpener = { selector: `[data-action="menu"][data-key="${CSS.escape(key ?? '')}"]`, row: key, action: 'menu' };
  }
  // Another screen starts at its top, not where the last one was scrolled
  // to (the screen's own scroll, or the page's where it scrolls as one).
  if (screenChanged) {
    regions.screen.scrollTop = 0;
    document.scrollingElement.scrollTop = 0;
  }
  const updated = changed.filter((name) => shown[name] !== markups[name]);
  for (const name of updated) {
    updateRegion(regions[name], shown[name], markups[name]);
    shown[name] = markups[name];
  }
  const blocked = Boolean(parts.prompt);
  document.body.classList.toggle('has-prompt', blocked);
  if (blocked !== backgroundBlocked) blockBackground(blocked);
  else if (blocked) blockBackground(true, updated.filter((name) => BACKGROUND.includes(name)));
  // Focus the update took away (an element removed or moved): it goes back.
  const lost = Boolean(active) && active !== document.body && document.activeElement !== active;
  placeFocus(parts, hadPrompt, hadPrompt && promptKind === shownPromptKind, lost, before, screenChanged, leftSettings);
  armFocusGuard();
  shownModel = state.model;
  shownScreen = state.screen;
  shownPromptKind = promptKind;
  for (const name of updated) liveByRegion[name] = liveTexts(regions[name]);
  controller.announce(Object.keys(regions).flatMap((name) => liveByRegion[name] ?? []));
  logPaint(updated);
}

// What the live regions and alerts of an element say, as a screen reader
// reads them: their text without their buttons' labels.
function liveTexts(root) {
  return [...root.querySelectorAll('[role="status"], [role="alert"], [aria-live="polite"], [aria-live="assertive"]')].map((region) => {
    const text = region.cloneNode(true);
    for (const control of text.querySelectorAll('button')) control.remove();
    return text.textContent.replace(/\s+/g, ' ').trim();
  });
}

function formValues(el) {
  const root = el.closest('form') || el.closest('.sheet');
  const values = {};
  if (!root) return values;
  for (const input of root.querySelectorAll('input[name], select[name], textarea[name]')) {
    values[input.name] = input.type === 'checkbox' ? input.checked : input.value;
  }
  return values;
}

function inputOf(el, clicks) {
  return {
    clicks,
    key: el.dataset.key,
    arg: el.dataset.arg,
    checked: el.type === 'checkbox' ? el.checked : undefined,
    value: el.value,
    values: formValues(el),
  };
}

// An element behind an open sheet acts on nothing, however it was reached
// (a screen reader's click, a script); a control it changed shows its
// state again.
function refuseBehindSheet(event) {
  if (!behindSheet(event.target)) return false;
  event.preventDefault();
  event.stopImmediatePropagation();
  for (const name of BACKGROUND) {
    if (regions[name].contains(event.target) && shown[name] !== undefined) morphInto(regions[name], shown[name].html);
  }
  blockBackground(true);
  return true;
}

document.addEventListener('click', (event) => {
  if (refuseBehindSheet(event)) return;
  const el = event.target.closest('[data-action]');
  if (!el || el.tagName !== 'BUTTON') {
    if (controller.state.menuKey && !event.target.closest('.menu')) controller.closeMenu();
    return;
  }
  if (el.dataset.action === 'menu') pendingMenuFocus = controller.state.menuKey !== el.dataset.key;
  const menu = el.getAttribute('role') === 'menuitem' ? el.closest('.menu') : null;
  if (menu) returnFocus = { selector: `[data-action="menu"][data-key="${CSS.escape(el.dataset.key ?? '')}"]`, row: el.dataset.key, action: 'menu' };
  // The engine counts the clicks within the desktop's double-click interval
  // (0 for a click made with the keyboard).
  runIntent(controller, el.dataset.action, inputOf(el, event.detail));
  // Every action of a menu closes it.
  if (menu && controller.state.menuKey === el.dataset.key) controller.closeMenu();
});

document.addEventListener('change', (event) => {
  if (refuseBehindSheet(event)) return;
  const el = event.target;
  if (!el.dataset?.action || el.dataset.action === 'set-hotkey') return;
  if (el.type === 'radio' && !el.checked) return;
  runIntent(controller, el.dataset.action, inputOf(el));
});

document.addEventListener('submit', (event) => {
  event.preventDefault();
  const form = event.target;
  const button = form.closest('.sheet')?.querySelector('[data-default]') || form.querySelector('button.primary');
  button?.click();
});

// The next item by delta; a menu wraps round at its ends, a list stops there.
function moveFocus(items, delta, current, wrap = false) {
  if (!items.length) return;
  const index = items.indexOf(current);
  let next = index < 0 ? 0 : index + delta;
  next = wrap ? (next + items.length) % items.length : Math.min(Math.max(next, 0), items.length - 1);
  items[next].focus();
}

// Rings show for the keyboard only: after a pointer press the page marks the
// root, so that focus the page moves itself shows no ring until a key.
const MODIFIERS = ['Shift', 'Control', 'Alt', 'Meta'];
document.addEventListener('pointerdown', () => { document.documentElement.dataset.input = 'pointer'; }, true);
document.addEventListener('keydown', (event) => {
  if (!MODIFIERS.includes(event.key)) document.documentElement.dataset.input = 'keyboard';
}, true);

// The guard before the sheet is a stop only while the sheet's frame has
// the focus, the one moment Shift+Tab may need it.
function armFocusGuard() {
  const guard = regions.prompt.querySelector('[data-focus-guard]');
  const active = document.activeElement;
  if (active?.tagName === 'IFRAME' && regions.prompt.contains(active)) guard?.setAttribute('tabindex', '0');
  else guard?.removeAttribute('tabindex');
}

// Shift+Tab out of a sheet's frame lands on the guard before the sheet: the
// focus goes round to the sheet's last control instead of behind the sheet.
// A frame that has the focus shows it: the engine matches no :focus on it.
document.addEventListener('focusin', (event) => {
  const target = event.target;
  armFocusGuard();
  if (target.tagName === 'IFRAME') target.classList.add('has-focus');
  if (promptShown() && behindSheet(target)) {
    sheetTitle()?.focus();
    return;
  }
  if (!target.hasAttribute?.('data-focus-guard')) return;
  const controls = [...regions.prompt.querySelectorAll(SHEET_CONTROLS)].filter((el) => el.getClientRects().length > 0);
  (controls[controls.length - 1] ?? regions.prompt.querySelector('button'))?.focus();
});
document.addEventListener('focusout', (event) => {
  if (event.target.tagName === 'IFRAME') event.target.classList.remove('has-focus');
  // Focus that leaves an open menu (a screen reader moving it, a click on
  // another control) closes the menu; to its own button, the click that
  // follows closes it.
  const menu = event.target.closest?.('.menu');
  const to = event.relatedTarget;
  if (!menu || !to || menu.contains(to) || controller.state.menuKey === null) return;
  if (to.dataset?.action === 'menu' && to.dataset.key === controller.state.menuKey) return;
  controller.closeMenu();
});

document.addEventListener('keydown', (event) => {
  const target = event.target;
  // The shortcut field records every key but Tab, which leaves it, and
  // Escape, which acts as anywhere else.
  if (target.dataset?.action === 'set-hotkey' && event.key !== 'Escape') {
    if (event.key === 'Tab') return;
    event.preventDefault();
    if (event.key === 'Backspace' || event.key === 'Delete') runIntent(controller, 'set-hotkey', { value: '' });
    else {
      const text = hotkeyText(event);
      if (text) runIntent(controller, 'set-hotkey', { value: text });
    }
    return;
  }
  // The tray menu's keys work in the window too; while a sheet is open only
  // Quit does (and not while tools move: the tray menu is disabled then).
  const shortcut = shortcutIntent(event);
  if (shortcut) {
    event.preventDefault();
    const prompt = topPrompt(controller.state);
    if (prompt && (shortcut !== 'quit' || prompt.kind === 'move')) return;
    headingWanted = shortcut === 'open-settings';
    runIntent(controller, shortcut);
    // Already on the settings: nothing is drawn again, the focus goes up all the same.
    queueMicrotask(() => {
      if (headingWanted) screenHeading().focus();
      headingWanted = false;
    });
    return;
  }
  // While a prompt is open, keys act only inside it (the engine knows no
  // inert regions); a stray one lands on the sheet's title, where a second
  // key answers nothing.
  if (promptShown() && !regions.prompt.contains(target) && event.key !== 'Escape') {
    if (['Tab', 'Enter', ' ', 'ArrowDown', 'ArrowUp'].includes(event.key)) {
      event.preventDefault();
      sheetTitle()?.focus();
    }
    return;
  }
  const menu = target.closest?.('.menu');
  if (event.key === 'Escape') {
    event.preventDefault();
    const state = controller.state;
    const prompt = topPrompt(state);
    if (state.menuKey) {
      const key = state.menuKey;
      controller.closeMenu();
      queueMicrotask(() => document.querySelector(`[data-action="menu"][data-key="${CSS.escape(key)}"]`)?.focus());
    } else if (prompt) {
      if (prompt.kind !== 'move' && prompt.kind !== 'privacy') controller.dismissPrompt(prompt.kind);
    } else if (state.screen === 'tool-settings') {
      controller.showScreen('tools');
    } else if (state.screen === 'settings') {
      controller.closeSettings();
    } else {
      controller.hideWindow();
    }
    return;
  }
  if (menu && ['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) {
    event.preventDefault();
    const items = [...menu.querySelectorAll('[role="menuitem"]')];
    if (event.key === 'Home') items[0]?.focus();
    else if (event.key === 'End') items[items.length - 1]?.focus();
    else moveFocus(items, event.key === 'ArrowDown' ? 1 : -1, target, true);
    return;
  }
  if (target.getAttribute?.('role') === 'tab' && ['ArrowLeft', 'ArrowRight'].includes(event.key)) {
    event.preventDefault();
    const tabs = [...document.querySelectorAll('[role="tab"]')];
    const index = tabs.indexOf(target) + (event.key === 'ArrowRight' ? 1 : -1);
    const next = tabs[(index + tabs.length) % tabs.length];
    next.focus();
    next.click();
    return;
  }
  const row = target.closest?.('[data-row]');
  if (row && !menu && ['ArrowDown', 'ArrowUp'].includes(event.key) && target.tagName !== 'INPUT') {
    event.preventDefault();
    const rows = [...document.querySelectorAll('#region-screen [data-row]')];
    const next = rows[rows.indexOf(row) + (event.key === 'ArrowDown' ? 1 : -1)];
    (next?.querySelector('[data-action="primary"], [data-action="project-open"]') || next?.querySelector('button'))?.focus();
    return;
  }
  // Tab leaves a menu for the control after it (Shift+Tab, before it) and
  // closes it, as focus leaving a menu any other way does.
  if (menu && event.key === 'Tab') {
    event.preventDefault();
    const stops = tabStops().filter((el) => !menu.contains(el));
    const after = stops.findIndex((el) => menu.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
    const next = event.shiftKey
      ? stops[(after < 0 ? stops.length : after) - 1] ?? stops[stops.length - 1]
      : stops[after] ?? stops[0];
    next?.focus();
    if (controller.state.menuKey !== null) controller.closeMenu();
    return;
  }
  if (event.key === 'Enter' && target.tagName === 'INPUT' && target.closest('.sheet') && !target.closest('form')) {
    event.preventDefault();
    target.closest('.sheet').querySelector('[data-default]')?.click();
  }
  // Tab stays inside an open prompt and reaches every control of it; the page
  // moves focus itself, so no stop outside the sheet's controls is ever taken.
  if (event.key === 'Tab' && promptShown()) {
    event.preventDefault();
    const controls = [...regions.prompt.querySelectorAll(SHEET_CONTROLS)].filter((el) => el.getClientRects().length > 0);
    nextInCycle(controls, document.activeElement, event.shiftKey)?.focus();
  } else if (event.key === 'Tab') {
    wrapTab(event);
  }
});

// The page's controls that Tab stops at, in document order.
function tabStops() {
  return [...document.querySelectorAll(`${SHEET_CONTROLS}, [tabindex]`)]
    .filter((el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0 && !el.closest('[aria-hidden="true"]'));
}

// Tab past the page's last control goes round to its first (and Shift+Tab
// the other way), instead of to the document itself, which reads as nothing.
function wrapTab(event) {
  const stops = tabStops();
  if (!stops.length) return;
  const at = document.activeElement;
  const outside = !at || at === document.body;
  const end = event.shiftKey ? stops[0] : stops[stops.length - 1];
  if (!outside && at !== end) return;
  event.preventDefault();
  (event.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
}

// An icon the program cannot serve shows the tool's letter tile instead.
document.addEventListener('error', (event) => {
  const img = event.target;
  if (img.tagName !== 'IMG' || !img.classList.contains('icon')) return;
  const tile = document.createElement('span');
  tile.className = 'icon placeholder';
  tile.setAttribute('aria-hidden', 'true');
  tile.textContent = img.dataset.letter || '?';
  img.replaceWith(tile);
}, true);

// When the window comes up, the keyboard works at once: focus goes to the first row.
let wasVisible = controller.state.windowVisible;
controller.store.subscribe((state) => {
  if (state.windowVisible && !wasVisible) {
    queueMicrotask(() => {
      if (!document.activeElement || document.activeElement === document.body) {
        (document.querySelector('#region-prompt button') || document.querySelector('[data-row] button') || regions.screen).focus();
      }
    });
  }
  wasVisible = state.windowVisible;
});
controller.store.subscribe(scheduleRender);
paint();
controller.start();

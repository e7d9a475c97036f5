// Binds the page logic to the document: regions, clicks, keys and focus.
import { installBridge } from './js/bridge.js';
import { Controller } from './js/controller.js';
import { nextInCycle, SHEET_CONTROLS } from './js/focus.js';
import { hotkeyText } from './js/format.js';
import { runIntent } from './js/intents.js';
import { changedRows } from './js/patch.js';
import { shortcutIntent } from './js/shortcuts.js';
import { topPrompt } from './js/store.js';
import { render } from './js/view.js';

const controller = new Controller(installBridge(window));
const regions = {};
const shown = {};
for (const name of ['header', 'tabs', 'notice', 'screen', 'prompt']) regions[name] = document.getElementById(`region-${name}`);

// Identifies an element across renders so focus survives a replaced region.
function focusId(el) {
  if (!el || el === document.body) return null;
  if (el.dataset?.action) return `[data-action="${el.dataset.action}"]${el.dataset.key ? `[data-key="${CSS.escape(el.dataset.key)}"]` : ''}${el.dataset.arg ? `[data-arg="${CSS.escape(el.dataset.arg)}"]` : ''}`;
  if (el.name) return `[name="${CSS.escape(el.name)}"]`;
  return null;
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

// Puts focus where the user expects it after a render: into a new prompt, onto
// the first item of a menu just opened, back to where an action or a prompt
// started, or back onto the same control.
function placeFocus(parts, hadPrompt, replacedFocus, activeId) {
  const prompt = regions.prompt;
  const menu = document.querySelector('.menu');
  if (parts.prompt && (!hadPrompt || !prompt.contains(document.activeElement))) {
    // A sheet that asks for something that cannot be undone starts on its
    // safe button (data-autofocus) rather than on the destructive default.
    const target = (prompt.querySelector('.error') && prompt.querySelector('input'))
      || prompt.querySelector('[data-autofocus]')
      || prompt.querySelector('input:not([type="checkbox"])')
      || prompt.querySelector('[data-default]')
      || prompt.querySelector('button');
    target?.focus();
  } else if (menu && pendingMenuFocus) {
    menu.querySelector('[role="menuitem"]')?.focus();
  } else if (!parts.prompt && returnFocus) {
    const target = document.querySelector(returnFocus) || document.querySelector('[data-row] [data-action="primary"]') || regions.screen;
    returnFocus = null;
    target.focus();
  } else if (replacedFocus && activeId) {
    // The view stays where the user was, even when the entry moved to another list.
    (document.querySelector(activeId) || document.querySelector('[data-row] [data-action="primary"]'))?.focus({ preventScroll: true });
  }
  pendingMenuFocus = false;
}

// Replaces only the rows that changed when nothing else did; answers the
// elements that were replaced.
function replaceRegion(region, before, after) {
  const changes = before === undefined ? null : changedRows(before, after);
  const rows = changes && [...region.querySelectorAll('li.row[data-row]')];
  if (!changes || rows.length < changes.reduce((n, c) => Math.max(n, c.index + 1), 0)) {
    region.innerHTML = after;
    return [region];
  }
  return changes.map(({ index, html }) => {
    const old = rows[index];
    // The row's end mark comes with the new markup.
    if (old.nextSibling?.nodeType === Node.COMMENT_NODE) old.nextSibling.remove();
    old.insertAdjacentHTML('afterend', html);
    old.remove();
    return old;
  });
}

let shownScreen = controller.state.screen;

function paint() {
  const parts = render(controller.state);
  const active = document.activeElement;
  const activeId = focusId(active);
  const hadPrompt = Boolean(shown.prompt);
  // A prompt that opens hands focus back, when it closes, to where it was.
  if (parts.prompt && !hadPrompt && !returnFocus) returnFocus = activeId;
  // Another screen starts at its top, not where the last one was scrolled to.
  if (shownScreen !== controller.state.screen) regions.screen.scrollTop = 0;
  shownScreen = controller.state.screen;
  let replacedFocus = false;
  for (const [name, html] of Object.entries(parts)) {
    if (shown[name] === html) continue;
    const hadFocus = regions[name].contains(active);
    const replaced = replaceRegion(regions[name], shown[name], html);
    // A replaced element keeps its (now detached) content.
    if (hadFocus && replaced.some((el) => el === regions[name] || el.contains(active))) replacedFocus = true;
    shown[name] = html;
  }
  document.body.classList.toggle('has-prompt', Boolean(parts.prompt));
  for (const name of ['header', 'tabs', 'notice', 'screen']) regions[name].inert = Boolean(parts.prompt);
  placeFocus(parts, hadPrompt, replacedFocus, activeId);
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

document.addEventListener('click', (event) => {
  const el = event.target.closest('[data-action]');
  if (!el || el.tagName !== 'BUTTON') {
    if (controller.state.menuKey && !event.target.closest('.menu')) controller.closeMenu();
    return;
  }
  if (el.dataset.action === 'menu') pendingMenuFocus = controller.state.menuKey !== el.dataset.key;
  const menu = el.getAttribute('role') === 'menuitem' ? el.closest('.menu') : null;
  if (menu) returnFocus = `[data-action="menu"][data-key="${CSS.escape(el.dataset.key ?? '')}"]`;
  // The engine counts the clicks within the desktop's double-click interval
  // (0 for a click made with the keyboard).
  runIntent(controller, el.dataset.action, inputOf(el, event.detail));
  // Every action of a menu closes it.
  if (menu && controller.state.menuKey === el.dataset.key) controller.closeMenu();
});

document.addEventListener('change', (event) => {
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

// Shift+Tab out of a sheet's frame lands on the guard before the sheet: the
// focus goes round to the sheet's last control instead of behind the sheet.
// A frame that has the focus shows it: the engine matches no :focus on it.
document.addEventListener('focusin', (event) => {
  const target = event.target;
  if (target.tagName === 'IFRAME') target.classList.add('has-focus');
  if (!target.hasAttribute?.('data-focus-guard')) return;
  const controls = [...regions.prompt.querySelectorAll(SHEET_CONTROLS)].filter((el) => el.getClientRects().length > 0);
  (controls[controls.length - 1] ?? regions.prompt.querySelector('button'))?.focus();
});
document.addEventListener('focusout', (event) => {
  if (event.target.tagName === 'IFRAME') event.target.classList.remove('has-focus');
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
  // The tray menu's keys work in the window too, except while tools move
  // (the tray menu is disabled then).
  const shortcut = shortcutIntent(event);
  if (shortcut) {
    event.preventDefault();
    if (topPrompt(controller.state)?.kind !== 'move') runIntent(controller, shortcut);
    return;
  }
  // While a prompt is open, keys act only inside it (the engine knows no inert regions).
  if (shown.prompt && !regions.prompt.contains(target) && event.key !== 'Escape') {
    if (['Tab', 'Enter', ' ', 'ArrowDown', 'ArrowUp'].includes(event.key)) {
      event.preventDefault();
      (regions.prompt.querySelector('[data-default]') || regions.prompt.querySelector('button'))?.focus();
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
  if (event.key === 'Enter' && target.tagName === 'INPUT' && target.closest('.sheet') && !target.closest('form')) {
    event.preventDefault();
    target.closest('.sheet').querySelector('[data-default]')?.click();
  }
  // Tab stays inside an open prompt and reaches every control of it; the page
  // moves focus itself, so no stop outside the sheet's controls is ever taken.
  if (event.key === 'Tab' && shown.prompt) {
    event.preventDefault();
    const controls = [...regions.prompt.querySelectorAll(SHEET_CONTROLS)].filter((el) => el.getClientRects().length > 0);
    nextInCycle(controls, document.activeElement, event.shiftKey)?.focus();
  }
});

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

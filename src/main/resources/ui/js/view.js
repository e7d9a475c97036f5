// Markup of the panel, made from the state alone (no DOM needed).
import {
  escapeHtml as h, feedName, formatSize, homePath, iconSource, plainError, progressFraction, retryText, sentence, timeLeft, toolName, versionLine,
} from './format.js';
import { findTool, topPrompt } from './store.js';
import { markedRow, ROW_END } from './patch.js';
import {
  isLocal, isWorking, menuEntries, openItemName, openItems, otherCopyOffers, pinnedMajor, pinState, primaryAction, rowNames, stageText,
  startedByUser, toolRows,
} from './tools.js';

const APP_NAME = 'Ambrel';

// A path wraps only after its separators: each name between them is kept
// whole. Paths below the home folder show as "~/…", as the program gives
// some of them, so that a path reads the same before and after a change.
export function pathText(path, home = '') {
  return homePath(path, home).split('/').map((name) => `<span class="path-name">${h(name)}</span>`).join('/<wbr>');
}

// A sentence that may hold a path or an address to copy, longer than a
// line: such a word wraps only after its separators, each name between them
// kept whole (a name's own hyphens are no place to wrap). Shorter words wrap
// whole, at the blanks, as any text does. A path below the home folder shows
// as "~/…", as the settings show paths.
const LONG_WORD = 40;
function breakableText(text, home = '') {
  return String(text ?? '').split(/(\s+)/)
    .map((word) => {
      const shown = word.startsWith('/') ? homePath(word, home) : word;
      return shown.length > LONG_WORD
        ? shown.split(/(?<=[/?&])(?=[^/])/).map((name) => `<span class="path-name">${h(name)}</span>`).join('<wbr>')
        : h(shown);
    })
    .join('');
}

function button(action, label, { key, arg, cls = '', attrs = '' } = {}) {
  const data = `${key !== undefined ? ` data-key="${h(key)}"` : ''}${arg !== undefined ? ` data-arg="${h(arg)}"` : ''}`;
  return `<button type="button" class="${h(cls)}" data-action="${h(action)}"${data}${attrs ? ` ${attrs}` : ''}>${h(label)}</button>`;
}

function checkbox(action, label, checked, { key, disabled = false } = {}) {
  const data = key !== undefined ? ` data-key="${h(key)}"` : '';
  return `<label class="check"><input type="checkbox" data-action="${h(action)}"${data}${checked ? ' checked' : ''}${disabled ? ' disabled' : ''}> <span>${h(label)}</span></label>`;
}

function icon(feedItem, options) {
  const src = iconSource(feedItem?.icon_url, options);
  const letter = (feedName(feedItem) || '?').trim().charAt(0).toUpperCase();
  if (src) return `<img class="icon" src="${h(src)}" alt="" width="32" height="32" data-letter="${h(letter)}">`;
  return `<span class="icon placeholder" aria-hidden="true">${h(letter)}</span>`;
}

// The bar's look (style.css) takes the element out of the engine's native
// progress bar, whose range assistive technology reads: it would read 0 of
// 0. The range is stated in ARIA as well, which the engine reads instead.
function progressBar(fraction, label) {
  const share = fraction === null ? null : Math.round(fraction * 100);
  const value = share === null ? '' : ` value="${share}" max="100" aria-valuenow="${share}" aria-valuemin="0" aria-valuemax="100" aria-valuetext="${share} %"`;
  return `<progress class="bar"${value} aria-label="${h(label)}"></progress>`;
}

// The heading a screen starts at: where the focus goes when a screen opens
// by a shortcut or from the tray.
function screenHeading(text, { level = 2, cls = 'section' } = {}) {
  return `<h${level} class="${cls}" tabindex="-1" data-screen-heading>${h(text)}</h${level}>`;
}

// Feed HTML is shown only in a frame that may run nothing and reach nothing.
export function sandboxedFrame(html, title) {
  const policy = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src qrc: x-qrc:">`;
  const doc = `<!doctype html><html><head><meta charset="utf-8">${policy}<link rel="stylesheet" href="feed.css"></head><body>${String(html ?? '')}</body></html>`;
  return `<iframe class="feed-html" sandbox="" referrerpolicy="no-referrer" title="${h(title)}" srcdoc="${h(doc)}"></iframe>`;
}

// ---- header and tabs
// Short, so that the header keeps to one line; the row of the work that
// waits says how long and which attempt.
function totalWords(total) {
  const left = timeLeft(total.time);
  if (left) return left;
  return (total.subprogress ?? []).some((action) => action?.retry) ? 'Retrying…' : 'Working…';
}

function header(state) {
  const account = activeAccount(state.settings);
  const total = state.totalProgress;
  // What runs is said by the live region, which stays in place and changes
  // only every few seconds; the bar and the words beside it are for the eye:
  // the time left, else that a download waits to try again, else that work
  // goes on.
  const progress = total
    ? `<div class="total">${progressBar(progressFraction(total), 'Total progress')}<span class="eta">${h(totalWords(total))}</span>${total.cancelable ? button('cancel-all', 'Stop all', { cls: 'link' }) : ''}</div>`
    : '';
  // The ring shows at once; it turns once the check takes a while (store.js).
  const refreshing = state.refreshing
    ? `<span class="spinner${state.refreshTurning ? ' turning' : ''}" role="img" aria-label="Checking for updates"></span>`
    : '';
  return `<header class="topbar">
<h1 class="title">${h(account ? account.email || account.name || APP_NAME : APP_NAME)}</h1>
${progress}<div class="header-buttons">${refreshing}
${button('refresh', '⟳', { cls: 'icon-button', attrs: 'aria-label="Check for updates" title="Check for updates"' })}
${button('screen', '⚙', { arg: 'settings', cls: 'icon-button', attrs: `aria-label="Settings" title="Settings" aria-pressed="${state.screen === 'settings'}"` })}</div>
<span id="total-status" class="sr-only" role="status">${h(state.spokenTotal?.text ?? '')}</span>
</header>`;
}

function tabList(state) {
  const list = [['tools', 'Tools'], ['projects', 'Projects']];
  if (state.selfUpdate?.updateAvailable) list.push(['update', `${APP_NAME} update`]);
  return list;
}

function tabs(state) {
  const list = tabList(state);
  const current = currentTab(state);
  // One tab is in the Tab order: the selected one, or on the settings,
  // which belong to no tab, the first one, so that the keyboard gets back.
  const stop = list.some(([id]) => id === current) ? current : list[0][0];
  return `<nav class="tabs" aria-label="Screens"><div role="tablist">${list
    .map(([id, label]) => button('screen', label, {
      arg: id,
      cls: 'tab',
      attrs: `role="tab" id="tab-${id}" aria-selected="${current === id}"${current === id ? ` aria-controls="panel-${id}"` : ''} tabindex="${stop === id ? 0 : -1}"`,
    }))
    .join('')}</div></nav>`;
}

// The tab whose screen shows, or null (the settings).
function currentTab(state) {
  const screen = state.screen === 'tool-settings' || !SCREENS[state.screen] ? 'tools' : state.screen;
  return tabList(state).some(([id]) => id === screen) ? screen : null;
}

function activeAccount(settings) {
  const account = settings?.halvorn_account;
  const list = Array.isArray(account?.accounts) ? account.accounts : [];
  return list.find((a) => a?.sub === account?.active) ?? null;
}

// ---- tools
function updateInfo(tool) {
  const update = tool.default_update;
  if (!update) return '';
  const size = formatSize(update.size);
  const patch = update.use_patch ? `patch${update.patches_count > 1 ? ` ×${update.patches_count}` : ''}` : '';
  const text = [`${update.feed_item?.version ?? ''} available`, size, patch].filter(Boolean).join(' · ');
  // A line of its own, so that the size and "patch" are never cut off.
  return `<div class="update-note">${h(text)}</div>`;
}

// A channel that stays on its major version says so, and names the newer
// build it is not offered.
function pinBadge(pin) {
  if (!pin) return '';
  const newer = pin.newer ? ` ${pin.newer.version ?? pin.newer.build} is out but not offered.` : '';
  const title = `Stays on version ${pin.major}.${newer} Change this in its settings.`;
  return `<span class="badge pin" title="${h(title)}">Stays on ${h(pin.major)}</span>`;
}

function pinNote(pin) {
  if (!pin?.newer) return '';
  return `<div class="pin-note">${h(`Newer: ${pin.newer.version ?? pin.newer.build} (not offered)`)}</div>`;
}

// The running work of a row: its action's share done, stage and time left
// from the total progress, which lists every action by id. A transfer that
// waits to try again says so, when and why, instead of its stage.
// The work is said by the row's live region (speech.js), which names the
// tool, the stage and the share done, and changes at most every few
// seconds: the countdown of a retry and the time left are for the eye only.
function rowProgress(state, tool, name) {
  const id = tool.progress?.progress_id;
  const action = id ? (state.totalProgress?.subprogress ?? []).find((a) => a?.id === id) : null;
  const measured = action?.type === 'NORMAL';
  const retry = action?.retry;
  const stage = retry ? retryText(retry) : stageText(tool, action?.name) || stageText(tool, tool.progress?.workitem) || 'Starting…';
  const left = measured && !retry ? timeLeft(action.time) : '';
  // The time left is never cut: where the row has no room for it whole, it
  // moves to a line the row does not show (and stays in the tooltip).
  const time = left ? `<span class="time-left">${h(`· ${left}`)}</span>` : '';
  // A pause has no share done to show: the line is the retry's own.
  const bar = retry ? '' : progressBar(measured ? progressFraction(action) : null, `${name}: ${stage}`);
  const reason = retry?.reason ? `<div class="row-retry">${breakableText(sentence(retry.reason), state.home)}</div>` : '';
  const said = state.spoken[tool.key]?.text ?? '';
  return `<div class="row-progress"${left ? ` title="${h(`${stage} · ${left}`)}"` : ''}>${bar}<span class="stage">${h(stage)}</span>${time}</div>${reason}`
    + `<span class="sr-only" role="status" id="work-${h(tool.key)}">${h(said)}</span>`;
}

// The error in plain words, and the program's own text under "Details".
// The alert names its tool; it is made once per failure and stays the same
// element while the row is drawn again.
function rowError(key, text, open, name, home) {
  const plain = plainError(text);
  const label = `${open ? 'Hide details' : 'Details'} for ${name}`;
  const details = plain === text
    ? ''
    : button('row-details', open ? 'Hide details' : 'Details', { key, cls: 'link details', attrs: `aria-expanded="${open}" aria-label="${h(label)}"` });
  return `<div class="row-error" role="alert"><span class="sr-only">${h(name)}: </span>${breakableText(plain, home)}</div>${details}${open && details ? `<div class="row-details">${breakableText(text, home)}</div>` : ''}`;
}

function rowNote(note) {
  return note ? `<div class="row-note" role="status">${h(note.text)}</div>` : '';
}

// A description the row cuts with "…" stays readable whole as the tooltip.
function descriptionText(feedItem) {
  const text = feedItem?.description ?? versionLine(feedItem);
  return `<span class="description" title="${h(text)}">${h(text)}</span>`;
}

function toolRow(state, tool, section, place, name) {
  const key = tool.key;
  const starting = startedByUser(state, key);
  const working = isWorking(tool, starting);
  const error = working ? '' : state.rowErrors[key] ?? '';
  const local = isLocal(tool);
  // A failed install offers the same install again; an installed tool's
  // failed action leaves the row's own actions in place.
  const retry = Boolean(error) && !local;
  const action = retry ? { kind: 'retry', label: 'Retry' } : primaryAction(tool, starting);
  const menuOpen = state.menuKey === key;
  const pin = local ? pinState(tool, state.model) : null;
  const meta = local
    ? [h(versionLine(tool.feed_item)), pinBadge(pin), tool.isLegacy ? '<span class="badge">legacy</span>' : '', tool.shouldDisambiguate ? `<span class="badge">${h(tool.feed_item?.quality?.name ?? '')}</span>` : '']
    : [descriptionText(tool.feed_item), tool.installed_builds ? '<span class="badge">installed</span>' : ''];
  const progress = working ? rowProgress(state, tool, name) : '';
  const promote = local && tool.promoteUninstall
    ? `<div class="hint">Also installed here. ${button('uninstall', 'Uninstall this copy', { key, cls: 'link' })}</div>`
    : '';
  const primaryButton = action.kind === 'none' ? '' : button(action.kind === 'retry' ? 'retry-install' : 'primary', action.label, {
    key,
    cls: `primary${action.kind === 'cancel' ? ' danger' : ''}`,
    // Still focusable, so that a keyboard user stays on the row while it works.
    attrs: `${action.kind === 'working' ? 'aria-disabled="true" ' : ''}aria-label="${h(`${action.label} ${name}`)}"`,
  });
  const dismiss = error
    ? button('dismiss-row-error', '×', { key, cls: 'icon-button', attrs: `aria-label="${h(`Dismiss the error of ${name}`)}" title="Dismiss"` })
    : '';
  // A row at work offers nothing else to install; an installed one its other copies.
  const entries = !local && working ? [] : menuEntries(tool, local ? section : null, state.fileManager, local ? otherCopyOffers(tool, state.model) : [], place);
  const more = entries.length && !retry
    ? menuButton(key, menuOpen, `More actions for ${name}`)
    : '';
  const menu = menuOpen && more ? rowMenu(key, entries, name) : '';
  return `<li class="row${working ? ' working' : ''}${error ? ' failed' : ''}" data-row="${h(key)}">
${icon(tool.feed_item)}
<div class="info"><div class="name">${h(toolName(tool))}</div>${error ? rowError(key, error, Boolean(state.rowDetails[key]), name, state.home) : `<div class="meta">${meta.filter(Boolean).join(' ')}</div>${local && !working ? `${updateInfo(tool)}${pinNote(pin)}${rowNote(state.rowNotes[key])}` : ''}`}${progress}${promote}</div>
<div class="actions">${primaryButton}${dismiss}${more}</div>${menu}${ROW_END}`;
}

// A row's "⋯": a button that opens the row's menu and says whether it is
// open (collapsed or expanded), and, as its description, that it opens a
// menu. This engine shows a button with aria-haspopup as a combo box to
// screen readers, and passes no has-popup state on: the description says it.
const MENU_HINT = 'menu-hint';
function menuButton(key, open, label) {
  const controls = open ? ` aria-controls="menu-${h(key)}"` : '';
  return button('menu', '⋯', {
    key, cls: 'icon-button more', attrs: `aria-expanded="${open}"${controls} aria-label="${h(label)}" aria-describedby="${MENU_HINT}"`,
  });
}

function rowMenu(key, entries, name) {
  return `<ul class="menu" role="menu" id="menu-${h(key)}" aria-label="${h(`Actions for ${name}`)}">${entries
    .map((e) => (e.separator
      ? '<li role="separator" class="menu-separator"></li>'
      : `<li role="none">${button(e.action, e.label, { key, arg: e.arg, attrs: 'role="menuitem" tabindex="-1"' })}</li>`))
    .join('')}</ul>`;
}

// What a row's markup is made from besides its tool: the members of the
// state it reads, for its key alone where they are by key.
function rowInputs(state, tool, section, place, name) {
  const key = tool.key;
  const working = isWorking(tool, startedByUser(state, key));
  return [
    section, place.first, place.last, name, state.home, state.fileManager, state.menuKey === key,
    state.starting[key], state.heldErrors?.[key], state.rowErrors[key], state.rowDetails[key], state.rowNotes[key], state.spoken[key],
    // An installed row names its other copies' offers and the newer builds of a pinned major.
    isLocal(tool) ? state.model.remote_other : null,
    working ? state.totalProgress : null,
  ];
}

// The last markup of each row by its tool (the model's rows are never
// changed in place: a changed row is a new object), kept while what else it
// is made from is the same, so that a change of one row of a long list
// makes that row's markup alone.
const drawnRows = new WeakMap();

function cachedToolRow(state, tool, section, place, name) {
  const inputs = rowInputs(state, tool, section, place, name);
  const last = drawnRows.get(tool);
  if (last && last.inputs.every((value, i) => value === inputs[i])) return markedRow(last.html);
  const html = toolRow(state, tool, section, place, name);
  drawnRows.set(tool, { inputs, html });
  return markedRow(html);
}

function toolList(state, tools, section, empty, names) {
  if (!tools.length) return empty ? `<p class="empty">${h(empty)}</p>` : '';
  return `<ul class="list" data-list="${section}">${tools.map((t, i) => cachedToolRow(state, t, section, { first: i === 0, last: i === tools.length - 1 }, names.get(t.key))).join('')}</ul>`;
}

// The name each row of the tools screen goes by, by key (rowNames).
function shownRowNames(state) {
  const rows = toolRows(state);
  return rowNames([...rows.local, ...rows.manual, ...rows.remote]);
}

function toolsScreen(state) {
  const { model } = state;
  const updates = model.default_updates ?? {};
  const rows = toolRows(state);
  const names = shownRowNames(state);
  const parts = [];
  // While a tool updates on its own, the count is about to change: no offer
  // to update them all meanwhile.
  const updating = model.local.some((t) => isWorking(t));
  if (updates.progress || (updates.count > 0 && !updating)) {
    const label = updates.progress ? 'Updating all tools…' : `${updates.count} update${updates.count === 1 ? '' : 's'} available`;
    parts.push(`<div class="banner"><span>${h(label)}</span>${updates.progress ? '' : button('update-all', 'Update all', { cls: 'primary' })}</div>`);
  }
  const installing = model.remote.find((t) => isWorking(t, startedByUser(state, t.key)));
  parts.push(screenHeading('Installed'));
  parts.push(toolList(state, rows.local, 'local', installing ? `Installing ${toolName(installing)}…` : 'No tools installed yet — pick one below.', names));
  if (rows.manual.length) {
    parts.push('<h2 class="section">Found on this computer</h2>');
    parts.push(toolList(state, rows.manual, 'manual', '', names));
  }
  parts.push('<h2 class="section">Available</h2>');
  // Read only for an empty list: a check for updates leaves a full one as it is.
  const noRemote = rows.remote.length ? '' : state.refreshing ? 'Loading the tool list…' : 'No tools are offered right now.';
  parts.push(toolList(state, rows.remote, 'remote', noRemote, names));
  const old = model.old_versions ?? {};
  // Nothing to clean up when the old builds take no space ("0.0 bytes" and the like).
  if (old.size && !/^0+(?:[.,]0+)?\s/.test(String(old.size))) {
    parts.push(`<div class="footer-note"><span>Old versions use ${h(old.size)}</span>${button('purge', old.is_removing ? 'Cleaning up…' : 'Clean up', { cls: 'link', attrs: old.is_removing ? 'disabled' : '' })}</div>`);
  }
  return parts.join('\n');
}

// ---- per-tool settings
function toolSettingsScreen(state) {
  const tool = findTool(state, state.toolSettingsKey);
  if (!tool) return '<p class="empty">This tool is no longer installed.</p>';
  const key = tool.key;
  const parts = [`<div class="subheader">${button('screen', '‹ Back', { arg: 'tools', cls: 'link' })}${screenHeading(toolName(tool), { cls: '' })}</div>`];
  parts.push(`<p class="path">${pathText(tool.display_path ?? '', state.home)}</p>`);
  const settings = tool.settings ?? {};
  parts.push('<section class="group"><h3>Updates</h3>');
  parts.push(checkbox('tool-auto-update', 'Install updates automatically', settings.install_automatically === true, { key }));
  const levels = tool.filter?.quality?.levels ?? [];
  if (levels.length) {
    parts.push(`<fieldset class="choices"><legend>Receive</legend>${levels
      .map((level, i) => `<label class="radio"><input type="radio" name="quality-${h(key)}" data-action="tool-quality" data-key="${h(key)}" data-arg="${i}"${level.selected ? ' checked' : ''}> <span>${h(level.item?.name || 'Any')}</span></label>`)
      .join('')}</fieldset>`);
  }
  if (tool.filter?.major_version) {
    parts.push(checkbox('tool-major-pin', `Stay on version ${pinnedMajor(tool)}`.trim(), tool.filter.major_version.selected === true, { key }));
  }
  if (tool.skipped_after_last_update?.length) {
    parts.push(`<p class="meta">Skipped: ${h(tool.skipped_after_last_update.map((s) => s.version).join(', '))}</p>`);
  }
  parts.push('</section>');
  const items = openItems(tool);
  if (items.length > 1) {
    parts.push(`<section class="group"><h3>Open items</h3><ol class="plain">${items
      .map((item) => `<li><span>${h(openItemName(tool, item))}</span>${button('open-item-up', '↑', { key, arg: item.key, cls: 'icon-button', attrs: `aria-label="Move ${h(openItemName(tool, item))} up"` })}${button('open-item-down', '↓', { key, arg: item.key, cls: 'icon-button', attrs: `aria-label="Move ${h(openItemName(tool, item))} down"` })}</li>`)
      .join('')}</ol></section>`);
  }
  const ide = tool.settings_model?.ostrand_platform;
  if (ide) {
    parts.push(`<section class="group"><h3>Memory and data</h3><form class="form" data-form="ide" data-key="${h(key)}">
<label>Maximum heap (default ${h(ide.default_xmx ?? '')})<input name="xmx" value="${h(ide.xmx ?? '')}" inputmode="text"></label>
<label>Data folder<input name="data_location" value="${h(ide.data_location ?? '')}"></label>
<div class="buttons">${button('vm-options', 'Edit JVM options', { key, cls: 'link' })}${button('ide-save', 'Save', { key, cls: 'primary' })}</div></form></section>`);
  }
  const scripts = tool.settings_model?.shell_scripts;
  if (scripts?.scriptsSupported) {
    const used = Object.keys(scripts.usedNames ?? {});
    parts.push(`<section class="group"><h3>Launch script</h3><form class="form" data-form="script" data-key="${h(key)}">
<label>Script name<input name="script_name" value="${h(settings.shell_script_name ?? scripts.shellScriptName ?? '')}" placeholder="${h(scripts.shellScriptDefaultName ?? '')}"></label>
<p class="meta">${scripts.scriptsEnabled ? `Scripts go to ${pathText(scripts.scriptsLocation, state.home)}.` : 'Launch scripts are off in the settings.'}${scripts.scriptsEnabled && used.length ? ` Names in use: ${h(used.join(', '))}.` : ''}</p>
<div class="buttons">${button('script-save', 'Save', { key, cls: 'primary' })}</div></form></section>`);
  }
  for (const [name, section] of Object.entries(tool.settings_model ?? {})) {
    if (['ostrand_platform', 'shell_scripts', 'custom_names'].includes(name) || !section || typeof section !== 'object') continue;
    const rows = Object.entries(section).filter(([, v]) => ['string', 'number', 'boolean'].includes(typeof v));
    if (rows.length) {
      parts.push(`<section class="group"><h3>${h(name)}</h3><dl class="facts">${rows.map(([k, v]) => `<dt>${h(k)}</dt><dd>${h(v)}</dd>`).join('')}</dl></section>`);
    }
  }
  if (!tool.isDetected && !tool.isLegacy) parts.push(`<div class="buttons">${button('rename', 'Rename…', { key })}</div>`);
  return parts.join('\n');
}

// ---- projects
function projectsScreen(state) {
  const projects = state.model.projects;
  const head = `<div class="subheader">${screenHeading('Recent projects', { cls: '' })}${button('projects-refresh', '⟳', { cls: 'icon-button', attrs: 'aria-label="Refresh projects" title="Refresh projects"' })}</div>`;
  if (!projects.length) return `${head}<p class="empty">Projects you open with your tools show up here.</p>`;
  return `${head}<ul class="list" data-list="projects">${projects.map((p) => markedRow(projectRow(state, p))).join('')}</ul>`;
}

// A tool that opens a project, by the title the model gives it: its custom
// name, or its name and version.
function openItemTitle(item) {
  const feed = item?.feed_item ?? {};
  return typeof feed.title === 'string' && feed.title !== '' ? feed.title : feedName(feed);
}

function projectRow(state, entry) {
  const key = entry.key;
  const project = entry.project ?? {};
  const items = entry.open_items ?? [];
  const byDefault = items.find((i) => i.key === entry.default_open_item_key);
  const menuOpen = state.menuKey === key;
  const favorite = project.is_favorite === true;
  const entries = [
    ...items.map((i) => ({ action: 'project-open', label: `Open in ${openItemTitle(i)}`, arg: i.key })),
    ...items.filter((i) => i !== byDefault).map((i) => ({ action: 'project-default', label: `Always open in ${openItemTitle(i)}`, arg: i.key })),
    { action: 'project-clear-default', label: 'Forget the default tool' },
    { action: 'project-hide', label: 'Hide from this list' },
  ];
  return `<li class="row" data-row="${h(key)}">
${button('project-favorite', favorite ? '★' : '☆', { key, cls: `icon-button star${favorite ? ' on' : ''}`, attrs: `aria-pressed="${favorite}" aria-label="${h(`Favourite ${project.name ?? ''}`.trim())}"` })}
<div class="info"><div class="name">${h(project.name ?? '')}</div><div class="meta">${pathText(project.display_path ?? project.full_path, state.home)}${byDefault ? ` · ${h(openItemTitle(byDefault))}` : ''}</div></div>
<div class="actions">${byDefault ? button('project-open', 'Open', { key, cls: 'primary', attrs: `aria-label="Open ${h(project.name ?? '')}"` }) : ''}${menuButton(key, menuOpen, `More actions for ${project.name ?? ''}`)}</div>
${menuOpen ? rowMenu(key, entries, project.name ?? '') : ''}${ROW_END}`;
}

// ---- settings
function settingsScreen(state) {
  const s = state.settings ?? {};
  const defaults = s.defaults ?? {};
  const config = state.config ?? {};
  const parts = [screenHeading('Settings')];
  parts.push('<section class="group"><h3>General</h3>');
  parts.push(checkbox('set-autostart', 'Start with the desktop session', s.autostart !== false));
  if (config.global_hotkey_available === true) {
    const hotkey = s.ui?.hotkey ?? '';
    parts.push(`<label class="field">Shortcut to show this window<input class="hotkey" data-action="set-hotkey" readonly value="${h(hotkey)}" placeholder="Press keys…" aria-describedby="hotkey-help"></label>
<p id="hotkey-help" class="meta">Focus the field and press the keys; Backspace clears it.</p>`);
  }
  parts.push('</section>');
  const location = s.install_location || defaults.install_location || '';
  const pending = state.pendingLocation;
  // Why tools cannot be installed to or started from the location, and why a new one was refused.
  const problems = [s.install_location_problem, state.locationError].filter((p) => typeof p === 'string' && p !== '');
  parts.push(`<section class="group"><h3>Install location</h3><p class="path">${pathText(location, state.home)}</p>
${problems.map((p) => `<p class="error" role="alert">${breakableText(p, state.home)}</p>`).join('')}<div class="buttons">${button('choose-location', 'Choose…')}${button('paste-location', 'Paste path')}</div>
${pending ? `<p class="meta">Move tools to ${pathText(pending, state.home)}?</p><div class="buttons">${button('move-location', 'Move tools', { cls: 'primary' })}${button('cancel-location', 'Cancel')}</div>` : ''}</section>`);
  const update = s.update ?? {};
  const levels = state.selfUpdate?.filter_options?.quality?.levels ?? [];
  const order = Number(update.filter?.quality_filter?.order_value ?? 10000);
  parts.push('<section class="group"><h3>Updates</h3>');
  parts.push(checkbox('set-tools-auto', 'Update all tools automatically', s.tools?.update_all_automatically === true));
  parts.push(checkbox('set-rollback', 'Keep the previous version for rollback', Number(s.channel_rollback_max_history ?? 2) >= 2));
  parts.push(checkbox('set-self-auto', `Update ${APP_NAME} automatically`, update.install_automatically !== false));
  const levelName = (l) => l.name || `Level ${l.order_value}`;
  if (levels.length > 1) {
    parts.push(`<label class="field">${h(APP_NAME)} builds<select data-action="set-self-level">${levels
      .map((l, i) => `<option value="${i}"${Number(l.order_value) === order ? ' selected' : ''}>${h(levelName(l))}</option>`)
      .join('')}</select></label>`);
  } else if (levels.length === 1) {
    // Nothing to choose: the one kind of build, as text.
    parts.push(`<p class="field">${h(APP_NAME)} builds: ${h(levelName(levels[0]))}</p>`);
  }
  parts.push('</section>');
  const scripts = s.shell_scripts ?? {};
  // Why no script is written to the folder.
  const scriptsProblem = typeof s.shell_scripts_location_problem === 'string' && s.shell_scripts_location_problem !== ''
    ? `<p class="error" role="alert">${h(s.shell_scripts_location_problem)}</p>` : '';
  parts.push(`<section class="group"><h3>Launch scripts</h3>${checkbox('set-scripts', 'Create shell scripts to start tools', scripts.enabled === true)}
<p class="path">${pathText(scripts.location || defaults.shell_scripts_default_location || 'No folder', state.home)}</p>${scriptsProblem}<div class="buttons">${button('choose-scripts-folder', 'Choose folder…')}</div></section>`);
  parts.push(`<section class="group"><h3>Proxy</h3><p class="meta">${s.proxy?.host ? h(`${s.proxy.host}:${s.proxy.port ?? ''}`) : 'No proxy'}${s.proxy?.auth?.username ? h(` · user ${s.proxy.auth.username}`) : ''}</p>
<div class="buttons">${button('proxy-settings', 'System proxy settings…')}${button('proxy-credentials', 'Credentials…')}</div></section>`);
  parts.push(accountSection(state));
  parts.push(`<section class="group"><h3>Privacy</h3>${checkbox('set-statistics', 'Send anonymous usage statistics', s.statistics?.allow === true)}
<div class="buttons">${button('event-log', 'Open event log')}${button('submit-statistics', 'Send statistics now', { attrs: s.statistics?.allow === true ? '' : 'disabled' })}</div></section>`);
  parts.push(`<section class="group"><h3>Help</h3><div class="buttons">${button('log-file', 'Open log file')}${button('feedback', 'Send feedback')}${button('quit', `Quit ${APP_NAME}`, { cls: 'danger' })}</div>
<p class="meta">${h(config.human_readable_os ?? '')}</p></section>`);
  return parts.join('\n');
}

function accountSection(state) {
  const account = state.settings?.halvorn_account ?? {};
  const list = Array.isArray(account.accounts) ? account.accounts : [];
  const active = activeAccount(state.settings);
  const result = state.account && !state.account.success
    ? `<p class="error" role="alert">${breakableText(state.account.message || 'Sign-in failed.', state.home)}</p>`
    : '';
  const parts = ['<section class="group"><h3>Account</h3>'];
  if (active) {
    parts.push(`<p>Signed in as <strong>${h(active.email || active.name || active.sub)}</strong></p>`);
    const others = list.filter((a) => a !== active);
    if (others.length) {
      parts.push(`<div class="buttons">${others.map((a) => button('account-switch', `Switch to ${a.email || a.name || a.sub}`, { arg: a.sub })).join('')}</div>`);
    }
    parts.push(`<div class="buttons">${button('account-logout', 'Sign out')}</div>`);
  } else {
    parts.push(`<p class="meta">Not signed in.</p><div class="buttons">${button('account-login', 'Sign in…', { cls: 'primary' })}</div>`);
  }
  parts.push(result, '</section>');
  return parts.join('');
}

// ---- the program's own update
function updateScreen(state) {
  const status = state.selfUpdate ?? {};
  const parts = [screenHeading(`${APP_NAME} update`)];
  parts.push(`<p>Running version ${h(status.current_version ?? '')}.</p>`);
  if (!status.updateAvailable) {
    parts.push('<p class="empty">You have the latest version.</p>');
    return parts.join('\n');
  }
  parts.push(`<p><strong>Version ${h(status.latestVersion ?? '')}</strong> is ready to install.</p>`);
  const issues = Array.isArray(status.compatibility_issues) ? status.compatibility_issues : [];
  if (issues.length) parts.push(`<ul class="issues" role="alert">${issues.map((i) => `<li>${h(i)}</li>`).join('')}</ul>`);
  const notes = status.whats_new?.html;
  if (typeof notes === 'string' && notes !== '') parts.push(sandboxedFrame(notes, "What's new"));
  parts.push(`<div class="buttons">${button('update-self', status.updateRunning ? 'Updating…' : 'Update now', { cls: 'primary', attrs: status.updateRunning || issues.length ? 'disabled' : '' })}</div>`);
  return parts.join('\n');
}

// The channel folder a build's folder is in ("…/apps/demo-ide/ch-0" for
// "…/apps/demo-ide/ch-0/261.2300.15"); the path itself when it is no
// build's folder.
export function channelFolderPath(path) {
  const text = String(path ?? '');
  const names = text.split('/');
  return names.length > 2 && /^ch-\d+$/.test(names[names.length - 2]) ? names.slice(0, -1).join('/') : text;
}

// ---- prompts
// The guard before the sheet takes the focus that Shift+Tab moves out of the
// sheet's first control (a frame, whose keys the page never sees) and hands
// it on to the sheet's last control, so the focus never leaves the sheet.
// It is no control: a stop only while the frame has the focus (index.js),
// since the engine lists every focusable element to assistive technology,
// and hidden from it even then.
export const FOCUS_GUARD = '<span class="focus-guard" aria-hidden="true" data-focus-guard></span>';

// A sheet's text that says what it asks carries the id SHEET_TEXT: the
// dialog is described by it.
const SHEET_TEXT = 'sheet-text';

function sheet(title, body, buttons, { modal = true } = {}) {
  const described = body.includes(`id="${SHEET_TEXT}"`) ? ` aria-describedby="${SHEET_TEXT}"` : '';
  return `<div class="scrim">${FOCUS_GUARD}<div class="sheet" role="dialog" aria-modal="${modal}" aria-labelledby="sheet-title"${described}>
<h2 id="sheet-title" tabindex="-1">${h(title)}</h2>${body}<div class="buttons">${buttons}</div></div></div>`;
}

const PROMPTS = {
  privacy: (state) => sheet('Before you start',
    `<p id="sheet-text">${h(APP_NAME)} keeps your developer tools installed and up to date. Please accept the user agreement to go on.</p>
${typeof state.userAgreementHtml === 'string' ? sandboxedFrame(state.userAgreementHtml, 'User agreement') : `<p>${button('privacy-read', 'Read the user agreement', { cls: 'link' })}</p>`}
<label class="check"><input type="checkbox" name="statistics" data-action="privacy-statistics"${state.privacyStatistics ? ' checked' : ''}> <span>Send anonymous usage statistics</span></label>`,
    `${button('privacy-decline', 'Decline and quit')}${button('privacy-accept', 'Accept', { cls: 'primary', attrs: 'data-default' })}`),
  agreement: (state, p) => {
    const tool = p.tool ?? {};
    const html = p.item?.feed_item?.license_agreement?.full_html ?? '';
    const name = toolName(tool) || feedName(p.item?.feed_item);
    return sheet(`Agreement for ${name}`, `<p id="sheet-text">${h(`Installing ${name} means accepting its agreement:`)}</p>${sandboxedFrame(html, 'Agreement')}`,
      `${button('dismiss', 'Cancel', { arg: 'agreement' })}${button('agreement-accept', 'Accept and install', { cls: 'primary', attrs: 'data-default' })}`);
  },
  proposeInstall: (state, p) => {
    const feed = p.feedItem ?? {};
    return sheet(`Install ${feedName(feed)}?`,
      `<div class="proposal">${icon(feed, { allowData: true })}<div><div class="name">${h(feedName(feed))}</div><div class="meta">${h(versionLine(feed))}</div></div></div>${feed.description ? `<p id="sheet-text">${h(feed.description)}</p>` : ''}`,
      `${button('dismiss', 'Not now', { arg: 'proposeInstall' })}${button('propose-accept', 'Install', { cls: 'primary', attrs: 'data-default' })}`);
  },
  proxy: (state, p) => sheet('Proxy sign-in',
    `<p id="sheet-text">${h(proxyRequestText(p))}</p><form class="form" data-form="proxy">
<label>User name<input name="username" autocomplete="username" value="${h(state.settings?.proxy?.auth?.username ?? '')}"></label>
<label>Password<input name="password" type="password" autocomplete="current-password"></label></form>`,
    `${button('proxy-settings', 'System settings…', { cls: 'link' })}${button('dismiss', 'Cancel', { arg: 'proxy' })}${button('proxy-save', 'Sign in', { cls: 'primary', attrs: 'data-default' })}`),
  uninstallFeedback: (state, p) => sheet(`${feedName(p.item)} was uninstalled`,
    `<div class="proposal">${icon(p.item, { allowData: true })}<p id="sheet-text">${h(p.feedback?.text || 'Would you tell us why you uninstalled it?')}</p></div>`,
    `${button('dismiss', 'Close', { arg: 'uninstallFeedback' })}${p.feedback?.url ? button('feedback-open', 'Tell us why', { cls: 'primary', attrs: 'data-default' }) : ''}`),
  closeRunning: (state, p) => sheet('Close running tools',
    `<p id="sheet-text">Some tools run from the install folder. Close them, then try again to move the tools to ${pathText(p.location, state.home)}.</p>`,
    `${button('dismiss', 'Cancel', { arg: 'closeRunning' })}${button('retry-location', 'Try again', { arg: p.location, cls: 'primary', attrs: 'data-default' })}`),
  move: (state, p) => sheet('Moving tools', `<p role="status" id="sheet-text">${h(p.description || 'Working…')}</p>${progressBar(null, 'Moving tools')}`, ''),
  installCopy: (state, p) => {
    const tool = findTool(state, p.key);
    return sheet(`Install a second copy of ${toolName(tool)}?`, '<p id="sheet-text">It gets its own folder, menu entry and script.</p>',
      `${button('dismiss', 'Cancel', { arg: 'installCopy', attrs: 'data-autofocus' })}${button('install-copy-confirm', 'Install copy', { key: p.key, arg: p.arg, cls: 'primary', attrs: 'data-default' })}`);
  },
  uninstall: (state, p) => {
    const tool = findTool(state, p.key);
    // The whole channel goes, every version in it: the sheet names its
    // folder, and the copy by the name its row goes by (with its version
    // where another copy shares its name).
    return sheet(`Uninstall ${shownRowNames(state).get(p.key) ?? toolName(tool)}?`, `<p id="sheet-text">The folder <span class="path">${pathText(channelFolderPath(tool?.display_path), state.home)}</span> will be removed, with every version in it.</p>`,
      `${button('dismiss', 'Cancel', { arg: 'uninstall', attrs: 'data-autofocus' })}${button('uninstall-confirm', 'Uninstall', { key: p.key, cls: 'primary danger', attrs: 'data-default' })}`);
  },
  rollback: (state, p) => {
    const tool = findTool(state, p.key);
    const target = tool?.instant_rollback?.feed_item?.version ?? 'the previous version';
    return sheet(`Roll back ${toolName(tool)} to ${target}?`,
      `<p id="sheet-text">${h(versionLine(tool?.feed_item) || 'The current version')} will be removed and its update skipped.</p>`,
      `${button('dismiss', 'Cancel', { arg: 'rollback', attrs: 'data-autofocus' })}${button('rollback-confirm', 'Roll back', { key: p.key, cls: 'primary', attrs: 'data-default' })}`);
  },
  purge: (state, p) => sheet('Remove old versions?',
    `<p id="sheet-text">These versions will be removed, and rolling back to them will no longer be possible:</p><ul class="plain builds">${p.builds.map((b) => `<li>${h(b)}</li>`).join('')}</ul>`,
    `${button('dismiss', 'Cancel', { arg: 'purge', attrs: 'data-autofocus' })}${button('purge-confirm', 'Remove', { cls: 'primary danger', attrs: 'data-default' })}`),
  rename: (state, p) => {
    const tool = findTool(state, p.key);
    const limit = Number(state.config?.custom_name_max_length) || 90;
    return sheet(`Rename ${feedName(tool?.feed_item)}`,
      `<form class="form" data-form="rename" data-key="${h(p.key)}"><label>Name<input name="name" maxlength="${limit}" value="${h(tool?.settings?.custom_name ?? '')}" placeholder="${h(feedName(tool?.feed_item))}"></label>
${p.error ? `<p class="error" role="alert">${h(p.error)}</p>` : `<p class="meta">Up to ${limit} characters; leave empty for the original name.</p>`}</form>`,
      `${button('dismiss', 'Cancel', { arg: 'rename' })}${button('rename-save', 'Rename', { key: p.key, cls: 'primary', attrs: 'data-default' })}`);
  },
};

// Who asked for the proxy credentials: the proxy a request went through, or
// no one yet when the user opened the sheet from the settings.
function proxyRequestText(p) {
  if (p.asked) return p.proxyUrl ? `The proxy ${p.proxyUrl} asks for a user name and password.` : 'A proxy asks for a user name and password.';
  return p.proxyUrl ? `The proxy ${p.proxyUrl} gets these when it asks for a user name and password.` : 'A proxy that asks for a user name and password gets these.';
}

function prompt(state) {
  const top = topPrompt(state);
  return top && PROMPTS[top.kind] ? PROMPTS[top.kind](state, top) : '';
}

function notice(state) {
  const parts = [];
  // The program updates itself and starts again in a moment: the window goes
  // away meanwhile, and says so first.
  if (state.selfUpdate?.updateRunning) {
    parts.push(`<div class="notice info" role="status"><span>Updating ${h(APP_NAME)}… It closes and starts again when the update is ready.</span></div>`);
  }
  // A note that something is done belongs to the list it was done in.
  const note = state.notice?.kind === 'info' && state.screen !== 'tools' ? null : state.notice;
  // A failed check says so where the user asked for it, with a Retry.
  if (state.refreshError && !state.refreshing) {
    parts.push(`<div class="notice" role="alert"><span>${h(state.refreshError)}</span>${button('refresh', 'Retry', { cls: 'primary' })}${button('dismiss-refresh-error', '×', { cls: 'icon-button', attrs: 'aria-label="Dismiss"' })}</div>`);
  }
  if (note) {
    const info = note.kind === 'info';
    parts.push(`<div class="notice${info ? ' info' : ''}" role="${info ? 'status' : 'alert'}"><span>${breakableText(note.text, state.home)}</span>${button('dismiss-notice', '×', { cls: 'icon-button', attrs: 'aria-label="Dismiss"' })}</div>`);
  }
  return parts.join('');
}

const SCREENS = {
  tools: toolsScreen,
  'tool-settings': toolSettingsScreen,
  projects: projectsScreen,
  settings: settingsScreen,
  update: updateScreen,
};

// The screen of a tab is that tab's panel; the settings belong to no tab.
// Each carries the description of its rows' "⋯".
function screen(state) {
  const content = `${(SCREENS[state.screen] ?? toolsScreen)(state)}\n<span id="${MENU_HINT}" hidden>Opens a menu</span>`;
  const tab = currentTab(state);
  if (!tab) return `<div class="panel" id="panel-${h(state.screen)}">${content}</div>`;
  return `<div class="panel" role="tabpanel" id="panel-${h(tab)}" aria-labelledby="tab-${h(tab)}">${content}</div>`;
}

// The panel's regions in document order, each drawn from the state alone.
export const REGIONS = Object.freeze({ header, tabs, notice, screen, prompt });

// The panel as regions; each is brought up to date only when its markup changed.
export function render(state) {
  return Object.fromEntries(Object.entries(REGIONS).map(([name, draw]) => [name, draw(state)]));
}

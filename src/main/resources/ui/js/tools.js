// What the page offers for one tool of the model.
import { feedName, toolName } from './format.js';

export function isLocal(tool) {
  return tool?.isInstalled === true;
}

// The items the tool opens with: its default one, or all of them.
export function openItems(tool) {
  if (Array.isArray(tool?.open_items)) return tool.open_items;
  return tool?.default_open_item ? [tool.default_open_item] : [];
}

export function openItemName(tool, openItem) {
  for (const [name, item] of Object.entries(tool?.custom_open_items ?? {})) {
    if (item?.key === openItem?.key) return name;
  }
  const feed = openItem?.feed_item ?? {};
  return feed.custom_open_item_name || feed.name || feed.id || '';
}

// The application type of a model entry: installed ones carry it in their feed item.
export function applicationType(tool) {
  return String(tool?.application_type ?? tool?.feed_item?.id ?? '');
}

// Whether the row shows running work: the model's progress, or an install
// the user just asked for that the model does not show yet.
export function isWorking(tool, starting = false) {
  return Boolean(tool?.progress?.working) || starting;
}

// Whether the page shows a row at work before the model does: an install
// just asked for, or one whose failure waits to be shown (store.js).
export function startedByUser(state, key) {
  return Boolean(state.starting[key] || state.heldErrors?.[key]);
}

// The one obvious action of a row.
export function primaryAction(tool, starting = false) {
  if (starting && !tool?.progress?.working) return { kind: 'working', label: 'Working…' };
  if (tool?.progress?.working) {
    return tool.progress.cancelable ? { kind: 'cancel', label: 'Cancel' } : { kind: 'working', label: 'Working…' };
  }
  if (!isLocal(tool)) return { kind: 'install', label: 'Install' };
  if (tool.default_update) {
    return tool.isDetected ? { kind: 'reinstall', label: 'Re-install' } : { kind: 'update', label: 'Update' };
  }
  const items = openItems(tool).filter((i) => !i.is_private_open_item);
  if (items.length > 1) return { kind: 'choose', label: 'Open…' };
  if (items.length === 1) return { kind: 'launch', label: 'Launch' };
  return { kind: 'none', label: '' };
}

// The feed entry of the model that installs another copy of an installed tool.
export function otherCopyEntry(tool, model) {
  const type = applicationType(tool);
  return type ? (model?.remote_other ?? []).find((t) => applicationType(t) === type) ?? null : null;
}

// Another copy of an installed tool is offered only as the model offers it:
// the builds of its type's feed entry that no local entry has, each named as
// another copy.
export function otherCopyOffers(tool, model) {
  const offer = otherCopyEntry(tool, model);
  if (!offer || offer.progress?.working) return [];
  const installed = new Set((offer.installed_builds ?? []).map(String));
  const entries = [];
  (offer.versions ?? []).forEach((version, index) => {
    const feed = version.feed_item ?? {};
    if (installed.has(String(feed.build ?? ''))) return;
    const quality = feed.quality?.name ? ` (${feed.quality.name})` : '';
    entries.push({ action: 'install-copy', label: `Install ${feed.version ?? feed.build ?? ''}${quality} as another copy…`, arg: String(index) });
  });
  return entries;
}

// The major version a pinned channel stays on, as its settings name it.
export function pinnedMajor(tool) {
  return tool?.feed_item?.version ? String(tool.feed_item.version).split('.')[0] : '';
}

function majorOrder(feedItem) {
  const order = Number(feedItem?.major_version?.order_value);
  return Number.isFinite(order) ? order : null;
}

function compareBuilds(a, b) {
  const x = String(a ?? '').split('.').map(Number);
  const y = String(b ?? '').split('.').map(Number);
  for (let i = 0; i < Math.max(x.length, y.length); i += 1) {
    const d = (x[i] || 0) - (y[i] || 0);
    if (d) return d;
  }
  return 0;
}

// A channel pinned to its major version is offered no build of a newer one;
// the newest such build of its feed entry, which the row names all the same,
// or null. The pin is the channel's version filter.
export function pinState(tool, model) {
  if (tool?.filter?.major_version?.selected !== true) return null;
  const own = majorOrder(tool.feed_item);
  const offer = otherCopyEntry(tool, model);
  let newer = null;
  for (const version of offer?.versions ?? []) {
    const feed = version?.feed_item ?? {};
    const order = majorOrder(feed);
    const isNewerMajor = own !== null && order !== null ? order > own : compareBuilds(feed.build, tool.feed_item?.build) > 0;
    if (isNewerMajor && (!newer || compareBuilds(feed.build, newer.build) > 0)) newer = feed;
  }
  return { major: pinnedMajor(tool), newer };
}

// Sets apart a group of a row menu's entries.
export const MENU_SEPARATOR = Object.freeze({ separator: true });

// The row menu, most frequent first. Each entry: {action, label, arg?}, or
// MENU_SEPARATOR.
// copies: the other-copy offers of an installed tool (otherCopyOffers).
export function menuEntries(tool, section, fileManager = '', copies = [], place = { first: false, last: false }) {
  const entries = [];
  if (!isLocal(tool)) {
    (tool?.versions ?? []).forEach((version, index) => {
      const feed = version.feed_item ?? {};
      const installed = (tool.installed_builds ?? []).includes(String(feed.build ?? ''));
      const label = `Install ${feed.version ?? feed.build ?? ''}${feed.quality?.name ? ` (${feed.quality.name})` : ''}${installed ? ' · installed' : ''}`;
      entries.push({ action: 'install', label, arg: String(index) });
    });
    return entries;
  }
  const primary = primaryAction(tool).kind;
  const working = Boolean(tool.progress?.working);
  if (primary !== 'launch' && primary !== 'choose') {
    openItems(tool)
      .filter((i) => !i.is_private_open_item)
      .forEach((item) => entries.push({ action: 'launch', label: `Launch ${openItemName(tool, item)}`, arg: item.key }));
  } else if (primary === 'choose') {
    openItems(tool)
      .filter((i) => !i.is_private_open_item)
      .forEach((item) => entries.push({ action: 'launch', label: `Open ${openItemName(tool, item)}`, arg: item.key }));
  }
  if (!working) {
    if (tool.default_update && tool.isDetected) entries.push({ action: 'reinstall', label: 'Re-install with updates' });
    if (tool.default_update && !tool.isDetected) {
      if (primary !== 'update') entries.push({ action: 'update', label: 'Update' });
      entries.push({ action: 'skip', label: 'Skip this update' });
    }
    if (!tool.default_update && tool.skipped_update) {
      entries.push({ action: 'update', label: `Update to skipped ${tool.skipped_update.feed_item?.version ?? ''}`.trim() });
    }
    if (tool.instant_rollback) {
      entries.push({ action: 'rollback', label: `Roll back to ${tool.instant_rollback.feed_item?.version ?? 'previous'}` });
    }
    if (tool.downgrade) entries.push({ action: 'downgrade', label: `Downgrade to ${tool.downgrade.feed_item?.version ?? 'previous'}` });
  }
  if (!tool.isDetected) entries.push({ action: 'tool-settings', label: 'Settings' });
  if (!tool.isDetected && !tool.isLegacy) entries.push({ action: 'rename', label: 'Rename…' });
  // A row moves only where there is a place to move to.
  if (section && !place.first) entries.push({ action: 'move-up', label: 'Move up' });
  if (section && !place.last) entries.push({ action: 'move-down', label: 'Move down' });
  if (tool.settings_model?.ostrand_platform) entries.push({ action: 'vm-options', label: 'Edit JVM options' });
  if (tool.full_path) entries.push({ action: 'show-folder', label: fileManager ? `Show in ${fileManager}` : 'Show in folder' });
  // A second channel is rarely wanted: its offers come below the everyday
  // items, set apart, and never as the item a menu opens on; uninstalling
  // stays the last item.
  if (!working && copies.length) entries.push(MENU_SEPARATOR, ...copies);
  if (tool.canBeUninstalled && !working) entries.push(...(copies.length ? [MENU_SEPARATOR] : []), { action: 'uninstall', label: 'Uninstall…' });
  return entries;
}

// The tools of one list with one moved by delta places; null when it cannot move.
export function reordered(list, key, delta) {
  const from = list.findIndex((t) => t.key === key);
  const to = from + delta;
  if (from < 0 || to < 0 || to >= list.length) return null;
  const next = list.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// Checks a new display name; answers an error text or ''.
export function renameError(tool, name, maxLength) {
  if (name.length > maxLength) return `A name can have at most ${maxLength} characters.`;
  const used = tool?.settings_model?.custom_names?.used_names ?? [];
  if (name !== '' && used.includes(name)) return 'Another tool already has this name.';
  return '';
}

// The item a remote tool installs by default: its most stable build.
export function defaultInstallItem(tool) {
  return tool?.stable ?? tool?.versions?.[0] ?? null;
}

// What an action's name says after the tool's name and version, which the
// row shows already: "Demo Web 2026.1 downloading…" reads "Downloading…".
export function stageText(tool, name) {
  let stage = String(name ?? '');
  for (const prefix of [toolName(tool), tool?.name, feedName(tool?.feed_item)]) {
    if (prefix && stage.startsWith(`${prefix} `)) {
      stage = stage.slice(prefix.length + 1).replace(/^\S*\d\S*\s+/, '');
      break;
    }
  }
  return stage ? stage.charAt(0).toUpperCase() + stage.slice(1) : '';
}

// The rows of the tools screen by list. Another copy of an installed tool
// shows only while it installs or failed to: the tool is never offered as new.
export function toolRows(state) {
  const { model } = state;
  const copies = model.remote_other.filter((t) => isWorking(t, startedByUser(state, t.key)) || state.rowErrors[t.key]);
  return { local: [...model.local, ...copies], manual: model.manual, remote: model.remote };
}

// The last folder of a path: a channel's "ch-1", a found tool's own folder.
function channelFolder(tool) {
  const names = String(tool?.display_path ?? tool?.full_path ?? '').split('/').filter(Boolean);
  return names.find((name) => /^ch-\d+$/.test(name)) ?? names[names.length - 1] ?? '';
}

// The name each row goes by for a screen reader, by key: the tool's name,
// and where two rows share it (two copies of one tool), its version too,
// then its folder, so that "Launch Demo IDE" never names two buttons.
export function rowNames(tools) {
  const forms = tools.map((tool) => {
    const name = toolName(tool);
    const version = tool.feed_item?.version;
    const withVersion = version ? `${name} ${version}` : name;
    const folder = channelFolder(tool);
    return [name, withVersion, folder ? `${withVersion} (${folder})` : withVersion];
  });
  // Counted once per form, so that a long list is not compared row by row.
  const counts = [0, 1].map((level) => {
    const count = new Map();
    for (const form of forms) count.set(form[level], (count.get(form[level]) ?? 0) + 1);
    return count;
  });
  const unique = (i, level) => counts[level].get(forms[i][level]) === 1;
  return new Map(tools.map((tool, i) => [tool.key, forms[i][[0, 1].find((level) => unique(i, level)) ?? 2]]));
}

// The row that takes the place of a row that went away, by key, or null:
// an installed tool's new row after its install from the list of available
// tools (the channel it made), or else another installed row of that tool.
export function successorKey(before, after, key) {
  const all = (model) => [...model.local, ...model.manual, ...model.remote, ...model.remote_other];
  const gone = all(before).find((t) => t.key === key);
  const type = applicationType(gone);
  if (!type) return null;
  const known = new Set(all(before).map((t) => t.key));
  const installed = after.local.filter((t) => applicationType(t) === type);
  return (installed.find((t) => !known.has(t.key)) ?? installed[0] ?? null)?.key ?? null;
}

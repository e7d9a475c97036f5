// The page's state and how each native event changes it.
import { formatSize } from './format.js';

export const EMPTY_MODEL = Object.freeze({
  default_updates: { count: 0 },
  old_versions: { size: '', is_removing: false },
  local: [],
  manual: [],
  remote: [],
  remote_other: [],
  projects: [],
});

export function initialState() {
  return {
    screen: 'tools',
    // The screen the settings go back to.
    returnScreen: 'tools',
    toolSettingsKey: null,
    menuKey: null,
    windowVisible: true,
    refreshing: false,
    // Whether the header's ring turns: only once a check has taken
    // REFRESH_STILL_MS (controller.js). A turning ring has the engine draw
    // every frame, and most checks end sooner.
    refreshTurning: false,
    // Why the check for updates the user asked for failed, until dismissed
    // or checked again.
    refreshError: null,
    model: EMPTY_MODEL,
    settings: null,
    config: null,
    selfUpdate: null,
    totalProgress: null,
    account: null,
    fileManager: '',
    // The user's home folder, for the "~/…" form of the paths shown.
    home: '',
    pendingLocation: null,
    // Why the program refused the install location asked for last.
    locationError: null,
    privacyAnswered: false,
    privacyStatistics: false,
    userAgreementHtml: null,
    prompts: [],
    notice: null,
    // Installs asked for by key: 'asked' until the request is answered, then
    // 'answered' until the next model shows the work (or that it ended).
    starting: {},
    // The item last asked to install by key, for a retry.
    installAsked: {},
    // Why an install failed, by key, until dismissed or retried.
    rowErrors: {},
    // When the user asked each row to work, by key; and the failures that
    // came too soon after to be seen as new, held back until their row has
    // shown its work a moment: {error, until}.
    workAskedAt: {},
    heldErrors: {},
    // The rows whose error shows its technical text too.
    rowDetails: {},
    // The row key of each action's progress id the model showed.
    workIds: {},
    // Rollbacks asked for by key: the build they go back to, until the model
    // shows them done.
    rollbacks: {},
    // What a finished action left to say on its row, by key: {text, build},
    // while the row shows that build, for a few seconds.
    rowNotes: {},
    // What the live regions of the working rows say, by key, and the
    // header's: {topic, text, at} (speech.js).
    spoken: {},
    spokenTotal: null,
  };
}

function without(map, key) {
  if (!(key in map)) return map;
  const rest = { ...map };
  delete rest[key];
  return rest;
}

// Installs the user asked for show as work on their row at once.
export function markStarting(state, key, item, at = 0) {
  return {
    ...state,
    starting: { ...state.starting, [key]: 'asked' },
    installAsked: { ...state.installAsked, [key]: item },
    rowErrors: without(state.rowErrors, key),
    heldErrors: without(state.heldErrors, key),
    workAskedAt: { ...state.workAskedAt, [key]: at },
  };
}

// A failure that comes sooner than minMs after the user asked its row to
// work is held back until then: the row shows its work first, so that a
// retry that fails again at once is not taken for nothing done.
export function holdEarlyFailures(state, now, minMs) {
  const early = Object.keys(state.rowErrors).filter((key) => now - (state.workAskedAt[key] ?? -Infinity) < minMs);
  if (!early.length) return state;
  const rowErrors = { ...state.rowErrors };
  const heldErrors = { ...state.heldErrors };
  for (const key of early) {
    heldErrors[key] = { error: rowErrors[key], until: state.workAskedAt[key] + minMs };
    delete rowErrors[key];
  }
  return { ...state, rowErrors, heldErrors };
}

// The held failure shows, unless the row was asked to work again meanwhile.
export function releaseHeldFailure(state, key, held) {
  if (state.heldErrors[key] !== held) return state;
  return {
    ...state,
    heldErrors: without(state.heldErrors, key),
    workAskedAt: without(state.workAskedAt, key),
    rowErrors: { ...state.rowErrors, [key]: held.error },
  };
}

// A confirmed rollback shows as work on its row at once, as an install does.
export function markRollback(state, key, target) {
  return {
    ...state,
    starting: { ...state.starting, [key]: 'asked' },
    rollbacks: { ...state.rollbacks, [key]: { version: String(target.version ?? target.build ?? ''), build: String(target.build ?? '') } },
    rowErrors: without(state.rowErrors, key),
    rowNotes: without(state.rowNotes, key),
  };
}

// The request is answered: the model decides from its next picture on; a
// request that failed shows nothing running. The program shows an install
// at work on its row from the request on, so the next model names the
// install's progress, whose end then reaches the row (withWork).
export function markAnswered(state, key, failed) {
  if (state.starting[key] !== 'asked') return state;
  const next = { ...state, starting: failed ? without(state.starting, key) : { ...state.starting, [key]: 'answered' } };
  if (!state.rollbacks[key]) return next;
  // The models of a quick rollback may all have come before this answer:
  // one that ended shows so at once.
  const settled = withRollbacks(next, allTools(next.model), without(next.starting, key), next.rowErrors);
  return { ...next, ...settled, starting: settled.rollbacks[key] ? next.starting : without(next.starting, key) };
}

export function dropRowError(state, key) {
  return { ...state, rowErrors: without(state.rowErrors, key), rowDetails: without(state.rowDetails, key), heldErrors: without(state.heldErrors, key) };
}

export function toggleRowDetails(state, key) {
  return { ...state, rowDetails: state.rowDetails[key] ? without(state.rowDetails, key) : { ...state.rowDetails, [key]: true } };
}

// The rows whose work the model shows: their progress ids, so that a
// failure reported by id reaches its row; a row at work has no old error.
function withWork(state, model) {
  const workIds = { ...state.workIds };
  let rowErrors = { ...state.rowErrors };
  const tools = allTools(model);
  for (const tool of tools) {
    const id = tool.progress?.progress_id;
    if (!tool.progress?.working || typeof id !== 'string' || id === '') continue;
    workIds[id] = tool.key;
    rowErrors = without(rowErrors, tool.key);
  }
  const keys = new Set(tools.map((t) => t.key));
  for (const key of Object.keys(rowErrors)) if (!keys.has(key)) delete rowErrors[key];
  const rowDetails = {};
  for (const key of Object.keys(state.rowDetails)) if (rowErrors[key]) rowDetails[key] = true;
  const starting = {};
  for (const [key, stage] of Object.entries(state.starting)) if (stage === 'asked' && keys.has(key)) starting[key] = stage;
  return { workIds, rowErrors, rowDetails, starting, ...withRollbacks(state, tools, starting, rowErrors) };
}

// A rollback is done when the model shows its row idle on the build it went
// back to: the row says so. Until then it waits, through models built before
// its work began or before the folder was read again; a failure comes as the
// action's error and ends it.
function withRollbacks(state, tools, starting, rowErrors) {
  const rollbacks = {};
  const rowNotes = {};
  for (const tool of tools) {
    const build = String(tool.feed_item?.build ?? '');
    const note = state.rowNotes[tool.key];
    if (note && note.build === build) rowNotes[tool.key] = note;
    const asked = state.rollbacks[tool.key];
    if (!asked || rowErrors[tool.key]) continue;
    const working = Boolean(tool.progress?.working || starting[tool.key]);
    if (!working && build === asked.build) rowNotes[tool.key] = { text: `Rolled back to ${asked.version}`, build };
    else rollbacks[tool.key] = asked;
  }
  return { rollbacks, rowNotes };
}

// A total progress lists every action with its error once it ended; the
// errors of installs shown on a row stay on that row.
function withFailures(state, total) {
  const actions = Array.isArray(total.subprogress) ? total.subprogress : [];
  let { workIds, rowErrors } = state;
  for (const action of actions) {
    const key = workIds[action?.id];
    if (key === undefined || typeof action.error !== 'string' || action.error === '') continue;
    rowErrors = { ...rowErrors, [key]: action.error };
    workIds = without(workIds, action.id);
  }
  return { workIds, rowErrors };
}

function purgeOutcome(p) {
  const builds = Array.isArray(p.builds) ? p.builds : [];
  if (!builds.length) return 'No old versions were removed.';
  const size = formatSize(p.freed_bytes);
  const count = builds.length === 1 ? '1 old version' : `${builds.length} old versions`;
  return `Removed ${count}${size ? `, freeing ${size}` : ''}.`;
}

// Events carry their name in "signal"; the payload is everything else.
export function payloadOf(object) {
  if (!object || typeof object !== 'object' || Array.isArray(object)) return {};
  const rest = { ...object };
  delete rest.signal;
  return rest;
}

// Takes a new page model; open menus and screens of tools that are gone close.
function withModel(state, model) {
  const next = { ...EMPTY_MODEL };
  for (const key of Object.keys(EMPTY_MODEL)) {
    if (model[key] !== undefined) next[key] = model[key];
  }
  const keys = new Set(allTools(next).map((t) => t.key));
  return {
    ...state,
    ...withWork(state, next),
    model: next,
    refreshing: false,
    menuKey: keys.has(state.menuKey) ? state.menuKey : null,
    toolSettingsKey: keys.has(state.toolSettingsKey) ? state.toolSettingsKey : null,
    screen: state.screen === 'tool-settings' && !keys.has(state.toolSettingsKey) ? 'tools' : state.screen,
  };
}

// A change of the page model, as the program sends one after the whole list:
// each list that changed as its rows in order, a row held as it is by its
// key alone, and each small member that changed whole. Null when it names a
// row the model does not hold: it was made for another list than this one.
export function changedModel(model, changes) {
  const next = { ...model };
  for (const key of Object.keys(EMPTY_MODEL)) {
    const change = changes[key];
    if (change === undefined) continue;
    if (!Array.isArray(change)) {
      next[key] = change;
      continue;
    }
    const held = new Map((Array.isArray(model[key]) ? model[key] : []).map((row) => [row?.key, row]));
    const rows = change.map((row) => (typeof row === 'string' ? held.get(row) : row));
    if (rows.includes(undefined)) return null;
    next[key] = rows;
  }
  return next;
}

// Whether a model holds the very members and rows of another.
function sameModel(a, b) {
  return Object.keys(EMPTY_MODEL).every((key) => a[key] === b[key]
    || (Array.isArray(a[key]) && Array.isArray(b[key]) && a[key].length === b[key].length && a[key].every((row, i) => row === b[key][i])));
}

// A change that changes nothing (a check for updates that found the feed as
// it was) ends the check and keeps the model and what follows from it as
// they are, so that nothing of the list is drawn again; unless an install
// answered waits for this next model to decide its row.
function withChanges(state, changes) {
  const model = changes && typeof changes === 'object' ? changedModel(state.model, changes) : null;
  if (!model) return state;
  const waiting = Object.values(state.starting).includes('answered');
  if (waiting || !sameModel(model, state.model)) return withModel(state, model);
  return state.refreshing ? { ...state, refreshing: false } : state;
}

// Puts a prompt on top; a prompt of the same kind replaces the earlier one.
export function pushPrompt(state, prompt) {
  return { ...state, prompts: [...state.prompts.filter((p) => p.kind !== prompt.kind), prompt] };
}

export function dropPrompt(state, kind) {
  return { ...state, prompts: state.prompts.filter((p) => p.kind !== kind) };
}

export function topPrompt(state) {
  if (needsPrivacyConsent(state)) return { kind: 'privacy' };
  return state.prompts.length ? state.prompts[state.prompts.length - 1] : null;
}

export function needsPrivacyConsent(state) {
  if (!state.settings || state.privacyAnswered) return false;
  const version = state.settings.privacy_policy?.eua_accepted_version;
  return typeof version !== 'string' || version === '';
}

export function allTools(model) {
  return [...model.local, ...model.manual, ...model.remote, ...model.remote_other];
}

export function findTool(state, key) {
  return allTools(state.model).find((t) => t.key === key) ?? null;
}

export function findProject(state, key) {
  return state.model.projects.find((p) => p.key === key) ?? null;
}

const HANDLERS = {
  onWindowHidden: (state) => ({ ...state, windowVisible: false, menuKey: null }),
  onWindowShown: (state) => ({ ...state, windowVisible: true }),
  // Nothing running hides the header's bar; an error goes to its row.
  totalProgress: (state, p) => ({ ...state, ...withFailures(state, p), totalProgress: p.type === 'HIDDEN' ? null : p }),
  showSettings: (state, p) => ({
    ...state,
    ...(state.screen === 'settings' ? {} : { notice: state.notice?.transient ? null : state.notice, rowNotes: {} }),
    settings: p.settings ?? state.settings,
    screen: 'settings',
    returnScreen: state.screen === 'settings' ? state.returnScreen : state.screen,
    menuKey: null,
  }),
  showUninstallFeedbackPrompt: (state, p) =>
    pushPrompt(state, { kind: 'uninstallFeedback', item: p.item ?? {}, feedback: p.uninstallFeedback ?? {} }),
  showProxyCredentialsDialog: (state, p) =>
    pushPrompt({ ...state, settings: p.settings ?? state.settings }, { kind: 'proxy', proxyUrl: p.proxyUrl ?? '', asked: true }),
  modalActionProgress: (state, p) => pushPrompt(state, { kind: 'move', description: p.description ?? '' }),
  modalActionFinished: (state) => dropPrompt(state, 'move'),
  onSelfUpdateStatusChange: (state, p) => ({ ...state, selfUpdate: p }),
  proposeInstallItem: (state, p) => pushPrompt(state, { kind: 'proposeInstall', feedItem: p.feed_item ?? {} }),
  refreshApplicationsList: (state, p) => ('changes' in p ? withChanges(state, p.changes) : withModel(state, p)),
  askToAcceptLicenseAgreement: (state, p) =>
    pushPrompt(state, { kind: 'agreement', tool: p.tool ?? {}, item: p.item ?? {} }),
  // The check the user asked for reached no feed: the page says why, with a Retry.
  onFeedRefreshFailed: (state, p) => ({ ...state, refreshing: false, refreshError: typeof p.message === 'string' ? p.message : 'Could not check for updates.' }),
  // The clean-up the user confirmed ended: what it removed and freed, said
  // on the list for a few seconds.
  onOldVersionsRemoved: (state, p) => ({ ...state, notice: { kind: 'info', text: purgeOutcome(p), transient: true } }),
  hvAccountLoggedIn: (state, p) => ({
    ...state,
    account: { success: p.success === true, message: typeof p.message === 'string' ? p.message : '' },
  }),
  settingsChanged: (state, p) => ({ ...state, settings: p }),
  askCloseRunning: (state, p) => pushPrompt(state, { kind: 'closeRunning', location: p.location ?? '' }),
  // A later start of the program had an address it could not hand over.
  onHandOverFailed: (state, p) => ({ ...state, notice: { text: typeof p.message === 'string' ? p.message : 'An address was not opened.' } }),
  // A command outside the page (the tray menu's) handed the desktop something it could not open.
  onOpenFailed: (state, p) => ({ ...state, notice: { text: typeof p.message === 'string' ? p.message : 'The desktop could not open it.' } }),
};

export const EVENT_NAMES = Object.freeze(Object.keys(HANDLERS));

export function applyEvent(state, name, object) {
  const handler = HANDLERS[name];
  return handler ? handler(state, payloadOf(object)) : state;
}

// Model answers of getApplicationStatuses go through the same path as events.
export function applyModel(state, model) {
  return model && typeof model === 'object' ? withModel(state, model) : state;
}

export class Store {
  constructor(state = initialState()) {
    this.state = state;
    this.listeners = [];
  }

  subscribe(listener) {
    this.listeners.push(listener);
  }

  update(change) {
    const next = change(this.state);
    if (next === this.state) return;
    this.state = next;
    for (const listener of this.listeners) listener(next);
  }
}

// What the user's actions do: each one sends its request and changes the state.
import { createApi } from './api.js';
import {
  applyEvent, applyModel, dropPrompt, dropRowError, EVENT_NAMES, findProject, findTool, holdEarlyFailures, markAnswered, markRollback, markStarting,
  pushPrompt, releaseHeldFailure, Store, toggleRowDetails,
} from './store.js';
import { newlySaid, withSpeech } from './speech.js';
import { defaultInstallItem, openItems, otherCopyEntry, primaryAction, reordered, renameError, startedByUser } from './tools.js';

export const DEFAULT_NAME_LIMIT = 90;
// How long a note that something is done stays (unless the user acts first).
export const NOTE_MS = 8000;
// How long a row asked to work shows its work at least: an install that
// fails at once (the server unreachable) is seen to run before it says why.
export const MIN_WORK_MS = 1500;
// How long that work stays on screen at least from its first painted frame:
// a busy machine may paint that frame only after MIN_WORK_MS.
export const MIN_WORK_SEEN_MS = MIN_WORK_MS / 2;
// How long the header's ring stays still before it turns, while a check for updates runs.
export const REFRESH_STILL_MS = 500;

// (A timer never holds up the end of a process: node runs the page's tests.)
const SYSTEM_CLOCK = {
  now: () => Date.now(),
  later: (run, ms) => setTimeout(run, ms)?.unref?.(),
  // Runs once the next frame is painted (at once where nothing paints).
  afterPaint: (run) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => setTimeout(run, 0)) : run()),
};

export class Controller {
  // clock: {now(), later(run, ms), afterPaint(run) (optional)}; tests pass their own.
  constructor(bridge, store = new Store(), clock = SYSTEM_CLOCK) {
    this.bridge = bridge;
    this.store = store;
    this.clock = clock;
    this.api = createApi((method, members) => bridge.call(method, members));
    this.notesTimed = new WeakSet();
    this.heldTimed = new WeakSet();
    // Per row, when it was last asked to work and when a frame after that was painted.
    this.workPaints = new Map();
    // What the live regions said at the last paint.
    this.liveTexts = [];
    // The state the last check for updates was asked in: its ring's timer turns no later one's.
    this.lastRefresh = null;
  }

  // Hands the program what the live regions say now and did not before, for
  // the window to say to a screen reader; the page goes on if it cannot.
  announce(texts) {
    for (const text of newlySaid(this.liveTexts, texts)) this.api.announce(text).catch(() => {});
    this.liveTexts = texts;
  }

  get state() {
    return this.store.state;
  }

  set(change) {
    const apply = typeof change === 'function' ? change : (s) => ({ ...s, ...change });
    const now = this.clock.now();
    this.store.update((s) => withSpeech(holdEarlyFailures(apply(s), now, MIN_WORK_MS), now));
    this.timeNotes();
    this.timeWorkPaints();
    this.timeHeldFailures();
  }

  timeWorkPaints() {
    const afterPaint = this.clock.afterPaint ?? ((run) => run());
    for (const [key, askedAt] of Object.entries(this.state.workAskedAt)) {
      if (this.workPaints.get(key)?.askedAt === askedAt) continue;
      const paint = { askedAt, at: undefined, waiting: [] };
      this.workPaints.set(key, paint);
      afterPaint(() => {
        paint.at = this.clock.now();
        for (const run of paint.waiting.splice(0)) run(paint.at);
      });
    }
  }

  // Runs with the time the row's asked-for work was first painted, once it was.
  whenWorkPainted(key, run) {
    const paint = this.workPaints.get(key);
    if (paint && paint.at === undefined) paint.waiting.push(run);
    else run(paint?.at ?? this.clock.now());
  }

  // A failure held back shows once its row has shown its work long enough,
  // counted also from the first frame that painted that work.
  timeHeldFailures() {
    for (const [key, held] of Object.entries(this.state.heldErrors)) {
      if (this.heldTimed.has(held)) continue;
      this.heldTimed.add(held);
      this.whenWorkPainted(key, (paintedAt) => {
        const releaseAt = Math.max(held.until, paintedAt + MIN_WORK_SEEN_MS);
        this.clock.later(() => this.set((s) => releaseHeldFailure(s, key, held)), Math.max(0, releaseAt - this.clock.now()));
      });
    }
  }

  // A note that says something is done (a clean-up's outcome, a rollback
  // on its row) ends after a few seconds.
  timeNotes() {
    const { notice, rowNotes } = this.state;
    const notes = [...(notice?.transient ? [notice] : []), ...Object.values(rowNotes)];
    for (const note of notes) {
      if (this.notesTimed.has(note)) continue;
      this.notesTimed.add(note);
      this.clock.later(() => this.endNote(note), NOTE_MS);
    }
  }

  endNote(note) {
    this.set((s) => {
      const rowNotes = Object.fromEntries(Object.entries(s.rowNotes).filter(([, n]) => n !== note));
      const notice = s.notice === note ? null : s.notice;
      return notice === s.notice && Object.keys(rowNotes).length === Object.keys(s.rowNotes).length ? s : { ...s, notice, rowNotes };
    });
  }

  // The user's next action, or another screen, ends the notes at once.
  endNotes() {
    const { notice, rowNotes } = this.state;
    if (!notice?.transient && !Object.keys(rowNotes).length) return;
    this.set((s) => ({ ...s, notice: s.notice?.transient ? null : s.notice, rowNotes: {} }));
  }

  // Sends a request; a failure shows as a notice instead of being lost.
  send(method, ...args) {
    return this.api[method](...args).catch((error) => {
      this.set({ notice: { text: `${method}: ${error?.message || 'the request failed.'}` } });
      return undefined;
    });
  }

  // Sends a request that hands something to the desktop to open (a web
  // address, a folder, a file): when the desktop has no program for it, the
  // program's answer says so in words, and the notice shows just that.
  open(method, ...args) {
    return this.api[method](...args).catch((error) => {
      this.set({ notice: { text: error?.message || 'The desktop could not open it.' } });
      return undefined;
    });
  }

  // Registers the event handlers, reports ready once, then loads what the page shows.
  // An answer that arrives after an event carrying the same facts is older than
  // the event, and is dropped.
  start() {
    const eventsSeen = new Set();
    for (const name of EVENT_NAMES) {
      this.bridge.on(name, (object) => {
        eventsSeen.add(name);
        this.set((s) => applyEvent(s, name, object));
      });
    }
    this.bridge.ready();
    const unlessNewer = (events, apply) => (answer) => {
      if (!events.some((e) => eventsSeen.has(e))) apply(answer);
    };
    const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
    return Promise.all([
      this.send('config').then((config) => isObject(config) && this.set({ config })),
      this.send('getSettings').then(unlessNewer(['settingsChanged', 'showSettings', 'showProxyCredentialsDialog'],
        (settings) => isObject(settings) && this.set({ settings }))),
      this.send('getApplicationStatuses').then(unlessNewer(['refreshApplicationsList'], (model) => this.set((s) => applyModel(s, model)))),
      this.send('getSelfUpdateStatus').then(unlessNewer(['onSelfUpdateStatusChange'],
        (status) => isObject(status) && this.set({ selfUpdate: status }))),
      this.send('getFileManagerName').then((name) => typeof name === 'string' && this.set({ fileManager: name })),
      this.send('getHomeFolder').then((home) => typeof home === 'string' && this.set({ home })),
    ]);
  }

  nameLimit() {
    const limit = Number(this.state.config?.custom_name_max_length);
    return Number.isInteger(limit) && limit > 0 ? limit : DEFAULT_NAME_LIMIT;
  }

  // ---- screens and menus
  // The settings button opens the settings, and on the settings goes back.
  showScreen(screen) {
    if (screen === 'settings' && this.state.screen === 'settings') {
      this.closeSettings();
      return;
    }
    this.endNotes();
    this.set((s) => ({ ...s, screen, menuKey: null, returnScreen: screen === 'settings' ? s.screen : s.returnScreen }));
    this.send('telvexEvent', 'page', 'screen.shown', { screen });
  }

  openSettings() {
    if (this.state.screen !== 'settings') this.showScreen('settings');
  }

  // Back to the screen the settings were opened from.
  closeSettings() {
    const back = this.state.returnScreen;
    this.showScreen(back && back !== 'settings' ? back : 'tools');
  }

  toggleMenu(key) {
    this.set((s) => ({ ...s, menuKey: s.menuKey === key ? null : key }));
  }

  closeMenu() {
    this.set({ menuKey: null });
  }

  dismissNotice() {
    this.set({ notice: null });
  }

  hideWindow() {
    this.send('hideWindow');
  }

  quit() {
    this.send('quitApplication');
  }

  // ---- tools
  // clicks: the click's count within the double-click interval. The
  // button turns into Cancel under the pointer as the work starts: the
  // second click of a double click on Install never cancels it.
  primary(key, clicks = 1) {
    const tool = findTool(this.state, key);
    if (!tool) return;
    switch (primaryAction(tool, startedByUser(this.state, key)).kind) {
      case 'cancel': return clicks > 1 ? undefined : this.cancel(key);
      case 'install': return this.install(key);
      case 'update': return this.update(key);
      case 'reinstall': return this.reinstall(key);
      case 'launch': return this.launch(key);
      case 'choose': return this.toggleMenu(key);
      default: return undefined;
    }
  }

  launch(key, openItemKey) {
    const tool = findTool(this.state, key);
    const items = openItems(tool);
    const item = openItemKey ? items.find((i) => i.key === openItemKey) : items.find((i) => !i.is_private_open_item);
    this.closeMenu();
    if (!tool || !item) return undefined;
    // A start the program refuses at once says why on the tool's row.
    return this.api.activateApplication(tool, item).catch((error) => {
      this.set((s) => ({ ...s, rowErrors: { ...s.rowErrors, [key]: error?.message || 'The tool could not be started.' } }));
    });
  }

  install(key, versionIndex) {
    const tool = findTool(this.state, key);
    if (!tool) return;
    const item = versionIndex === undefined ? defaultInstallItem(tool) : tool.versions?.[Number(versionIndex)];
    this.closeMenu();
    if (item) this.requestInstall(tool, item, () => this.send('installApplication', tool, item));
  }

  // Another copy of an installed tool makes a channel of its own (folder,
  // menu entry, script): the user confirms it first.
  askInstallCopy(key, versionIndex) {
    this.set((s) => pushPrompt({ ...s, menuKey: null }, { kind: 'installCopy', key, arg: String(versionIndex) }));
  }

  // Another copy of an installed tool, from the feed entry the model offers for it.
  installCopy(key, versionIndex) {
    const offer = otherCopyEntry(findTool(this.state, key), this.state.model);
    const item = offer?.versions?.[Number(versionIndex)];
    this.set((s) => dropPrompt({ ...s, menuKey: null }, 'installCopy'));
    if (item) this.requestInstall(offer, item, () => this.send('installApplication', offer, item));
  }

  // The same item again, after a failure.
  retryInstall(key) {
    const tool = findTool(this.state, key);
    const item = this.state.installAsked[key] ?? defaultInstallItem(tool);
    if (tool && item) this.requestInstall(tool, item, () => this.send('installApplication', tool, item));
  }

  dismissRowError(key) {
    this.set((s) => dropRowError(s, key));
  }

  toggleRowDetails(key) {
    this.set((s) => toggleRowDetails(s, key));
  }

  // The row shows the work from the click on, not only once the model does;
  // the model then names the install's progress, whose end the row shows.
  requestInstall(tool, item, send) {
    const key = tool.key;
    this.set((s) => markStarting(s, key, item, this.clock.now()));
    return send().then((answer) => this.set((s) => markAnswered(s, key, answer === undefined)));
  }

  withTool(method, key) {
    const tool = findTool(this.state, key);
    this.closeMenu();
    if (tool) this.send(method, tool);
  }

  update(key) { this.withTool('updateApplication', key); }
  reinstall(key) { this.withTool('updateLocalApplication', key); }
  skip(key) { this.withTool('skipUpdate', key); }
  downgrade(key) { this.withTool('downgradeApplication', key); }
  openVmOptions(key) {
    const tool = findTool(this.state, key);
    this.closeMenu();
    if (tool) this.open('openUserVmOptionsFile', tool);
  }

  cancel(key) {
    const id = findTool(this.state, key)?.progress?.progress_id;
    if (typeof id === 'string' && id !== '') this.send('stopAction', id);
  }

  cancelAll() {
    this.send('stopAction');
  }

  showInFolder(key) {
    const tool = findTool(this.state, key);
    this.closeMenu();
    if (tool?.full_path) this.open('showDirectory', tool.full_path);
  }

  askUninstall(key) {
    this.set((s) => pushPrompt({ ...s, menuKey: null }, { kind: 'uninstall', key }));
  }

  confirmUninstall(key) {
    const tool = findTool(this.state, key);
    this.set((s) => dropPrompt(s, 'uninstall'));
    if (tool) this.send('uninstallApplication', tool);
  }

  askRollback(key) {
    this.set((s) => pushPrompt({ ...s, menuKey: null }, { kind: 'rollback', key }));
  }

  // The row shows the rollback's work from the confirmation on, and then
  // the version it went back to, or why it failed.
  confirmRollback(key) {
    const tool = findTool(this.state, key);
    const target = tool?.instant_rollback?.feed_item;
    this.set((s) => dropPrompt(s, 'rollback'));
    if (!tool || !target) return undefined;
    this.set((s) => markRollback(s, key, target));
    return this.send('rollbackApplication', tool).then((answer) => this.set((s) => markAnswered(s, key, answer === undefined)));
  }

  askRename(key) {
    this.set((s) => pushPrompt({ ...s, menuKey: null }, { kind: 'rename', key, error: '' }));
  }

  // Answers false and keeps the prompt open with an error when the name is refused.
  submitRename(key, rawName) {
    const tool = findTool(this.state, key);
    const name = String(rawName ?? '').trim();
    const error = tool ? renameError(tool, name, this.nameLimit()) : 'The tool is gone.';
    if (error) {
      this.set((s) => pushPrompt(s, { kind: 'rename', key, error }));
      return false;
    }
    this.set((s) => dropPrompt(s, 'rename'));
    this.send('renameApplication', tool, name);
    return true;
  }

  move(key, delta) {
    const { model } = this.state;
    const section = model.local.some((t) => t.key === key) ? 'local' : 'manual';
    const tools = reordered(model[section], key, delta);
    this.closeMenu();
    if (!tools) return;
    this.set((s) => ({ ...s, model: { ...s.model, [section]: tools } }));
    this.send(section === 'local' ? 'reorderLocalTools' : 'reorderManuallyInstalledTools', tools);
  }

  moveOpenItem(key, openItemKey, delta) {
    const tool = findTool(this.state, key);
    const subitems = tool && reordered(openItems(tool), openItemKey, delta);
    if (subitems) this.send('reorderSubitems', tool, subitems);
  }

  openToolSettings(key) {
    this.set({ screen: 'tool-settings', toolSettingsKey: key, menuKey: null });
  }

  saveChannelSettings(key, settings) {
    const tool = findTool(this.state, key);
    if (tool) this.send('saveChannelSettings', tool, settings);
  }

  setToolAutoUpdate(key, on) {
    const tool = findTool(this.state, key);
    if (tool) this.saveChannelSettings(key, { ...(tool.settings ?? {}), install_automatically: Boolean(on) });
  }

  setToolQuality(key, levelIndex) {
    const level = findTool(this.state, key)?.filter?.quality?.levels?.[Number(levelIndex)];
    if (level?.settings) this.saveChannelSettings(key, level.settings);
  }

  toggleMajorVersionPin(key) {
    const settings = findTool(this.state, key)?.filter?.major_version?.settings;
    if (settings) this.saveChannelSettings(key, settings);
  }

  setShellScriptName(key, name) {
    const tool = findTool(this.state, key);
    if (!tool) return;
    const settings = { ...(tool.settings ?? {}) };
    const trimmed = String(name ?? '').trim();
    if (trimmed === '') delete settings.shell_script_name;
    else settings.shell_script_name = trimmed;
    this.saveChannelSettings(key, settings);
  }

  // Sends the tool's whole settings model with the IDE section changed.
  applyIdeSettings(key, { xmx, dataLocation }) {
    const tool = findTool(this.state, key);
    const section = tool?.settings_model?.ostrand_platform;
    if (!section) return;
    const settings = { ...tool.settings_model, ostrand_platform: { ...section, xmx, data_location: dataLocation } };
    this.send('applySettingsModel', tool, settings);
  }

  updateAll() { this.send('updateAllInstalledApplications'); }

  // Clean-up removes the builds a rollback needs: the user sees which ones
  // go before anything is removed.
  async askPurge() {
    const builds = await this.send('getOldVersions');
    if (!Array.isArray(builds)) return;
    if (!builds.length) {
      this.set({ notice: { kind: 'info', text: 'There are no old versions to remove.', transient: true } });
      return;
    }
    this.set((s) => pushPrompt(s, { kind: 'purge', builds: builds.map(String) }));
  }

  confirmPurge() {
    this.set((s) => dropPrompt(s, 'purge'));
    this.send('purgeOldVersions');
  }

  refresh() {
    this.set({ refreshing: true, refreshTurning: false, refreshError: null });
    const asked = this.state;
    this.clock.later(() => {
      // Unless the check ended, or another began, meanwhile.
      if (this.state.refreshing && !this.state.refreshTurning && this.lastRefresh === asked) this.set({ refreshTurning: true });
    }, REFRESH_STILL_MS);
    this.lastRefresh = asked;
    this.send('updateFeed');
  }

  dismissRefreshError() {
    this.set({ refreshError: null });
  }

  // ---- prompts
  acceptAgreement() {
    const prompt = this.state.prompts.find((p) => p.kind === 'agreement');
    if (!prompt) return;
    const html = prompt.item?.feed_item?.license_agreement?.full_html;
    this.set((s) => dropPrompt(s, 'agreement'));
    const send = () => this.send('acceptLAAndInstallApplication', typeof html === 'string' ? html : '', prompt.tool, prompt.item);
    if (typeof prompt.tool?.key === 'string') this.requestInstall(prompt.tool, prompt.item, send);
    else send();
  }

  acceptProposedInstall() {
    const prompt = this.state.prompts.find((p) => p.kind === 'proposeInstall');
    if (!prompt) return;
    this.set((s) => dropPrompt(s, 'proposeInstall'));
    this.send('installDriftel', { feed_item: prompt.feedItem });
  }

  // The consent sheet shows the agreement the program carries, in its sandboxed frame.
  async readUserAgreement() {
    const html = await this.send('getUserAgreement');
    if (typeof html === 'string') this.set({ userAgreementHtml: html });
  }

  // Kept in the state so that the sheet drawn again with the agreement keeps the choice.
  chooseStatistics(on) { this.set({ privacyStatistics: on }); }

  answerPrivacy(accepted, statistics) {
    this.set({ privacyAnswered: true });
    this.send('hvPrivacyPolicyAccepted', Boolean(accepted), Boolean(accepted && statistics));
  }

  openFeedbackLink() {
    const prompt = this.state.prompts.find((p) => p.kind === 'uninstallFeedback');
    const link = prompt?.feedback?.url;
    this.set((s) => dropPrompt(s, 'uninstallFeedback'));
    if (typeof link === 'string' && link !== '') this.open('openLink', link);
  }

  // Asked from the settings: no request is waiting for them yet.
  askProxyCredentials() {
    const proxy = this.state.settings?.proxy ?? {};
    const host = typeof proxy.host === 'string' ? proxy.host : '';
    const proxyUrl = host && proxy.port !== undefined ? `${host}:${proxy.port}` : host;
    this.set((s) => pushPrompt(s, { kind: 'proxy', proxyUrl, asked: false }));
  }

  submitProxyCredentials(username, password) {
    const settings = this.state.settings ?? {};
    const proxy = { ...(settings.proxy ?? {}), auth: { username: String(username), password: String(password) } };
    this.set((s) => dropPrompt(s, 'proxy'));
    this.send('saveSettings', { ...settings, proxy });
  }

  dismissPrompt(kind) {
    this.set((s) => dropPrompt(s, kind));
  }

  // ---- settings
  saveSetting(key, value) {
    const settings = { ...(this.state.settings ?? {}), [key]: value };
    this.set({ settings });
    this.send('saveSettings', settings);
  }

  setToolsAutoUpdate(on) {
    this.saveSetting('tools', { ...(this.state.settings?.tools ?? {}), update_all_automatically: Boolean(on) });
  }

  setSelfAutoUpdate(on) {
    this.saveSetting('update', { ...(this.state.settings?.update ?? {}), install_automatically: Boolean(on) });
  }

  setSelfUpdateLevel(levelIndex) {
    const level = this.state.selfUpdate?.filter_options?.quality?.levels?.[Number(levelIndex)];
    if (level) this.saveSetting('update', { ...(this.state.settings?.update ?? {}), filter: { quality_filter: level } });
  }

  setRollback(on) { this.saveSetting('channel_rollback_max_history', on ? 2 : 1); }
  setAutostart(on) { this.saveSetting('autostart', Boolean(on)); }
  setStatistics(on) { this.saveSetting('statistics', { allow: Boolean(on) }); }
  setHotkey(text) { this.saveSetting('ui', { hotkey: String(text ?? '') }); }

  setShellScripts(on, location) {
    if (on && location) this.saveSetting('shell_scripts', { location, enabled: true });
    else this.saveSetting('shell_scripts', { enabled: Boolean(on) });
  }

  async chooseShellScriptsFolder() {
    const current = this.state.settings?.shell_scripts?.location || this.state.settings?.defaults?.shell_scripts_default_location || '';
    const folder = await this.send('selectDirectoryDialog', 'Folder for launch scripts', current);
    if (typeof folder === 'string' && folder !== '') this.setShellScripts(true, folder);
  }

  async chooseInstallLocation() {
    const current = this.state.settings?.install_location || this.state.settings?.defaults?.install_location || '';
    const folder = await this.send('selectDirectoryDialog', 'Install location', current);
    if (typeof folder === 'string' && folder !== '') this.set({ pendingLocation: folder, locationError: null });
  }

  async pasteInstallLocation() {
    const text = await this.send('readClipboard');
    if (text === undefined) return;
    const path = String(text ?? '').trim();
    if (path === '') this.set({ notice: { text: 'Nothing to paste: the clipboard holds no text.' } });
    else this.set({ pendingLocation: path, locationError: null });
  }

  cancelInstallLocation() {
    this.set({ pendingLocation: null });
  }

  // A location the program refuses (one others could change) says why in
  // the install location's group.
  moveInstallLocation(location) {
    const target = String(location ?? this.state.pendingLocation ?? '').trim();
    if (target === '') return undefined;
    this.set((s) => dropPrompt({ ...s, pendingLocation: null, locationError: null }, 'closeRunning'));
    return this.api.saveInstallLocation(target).catch((error) => {
      this.set({ locationError: error?.message || 'The install location was not changed.' });
    });
  }

  updateSelf() { this.send('updateSelf'); }
  showLogFile() { this.open('showLogFile'); }
  sendFeedback() { this.open('sendFeedback'); }
  openProxySettings() { this.open('openSystemProxySettings'); }
  openEventLog() { this.open('openEventLog'); }
  submitStatistics() { this.send('forceSubmitStatistics'); }
  openLink(link) { this.open('openLink', link); }

  // ---- account
  // A sign-in the program refuses, or the desktop cannot open, says why in
  // the account area.
  login() {
    this.set({ account: null });
    return this.api.hvAccountLogin().catch((error) => {
      this.set({ account: { success: false, message: error?.message || 'Sign-in could not be started.' } });
    });
  }
  logout() { this.send('hvAccountLogout'); }
  switchAccount(account) { this.send('hvAccountSwitch', String(account)); }

  // ---- projects
  openProject(key, openItemKey) {
    const project = findProject(this.state, key);
    if (!project) return;
    const itemKey = openItemKey ?? project.default_open_item_key;
    const item = (project.open_items ?? []).find((i) => i.key === itemKey);
    this.closeMenu();
    if (item) this.send('projects:open', project, item);
  }

  markProjectFavorite(key, value) {
    const project = findProject(this.state, key);
    if (project) this.send('projects:markFavorite', project, Boolean(value));
  }

  markProjectHidden(key, value) {
    const project = findProject(this.state, key);
    this.closeMenu();
    if (project) this.send('projects:markHidden', project, Boolean(value));
  }

  setProjectDefaultItem(key, openItemKey) {
    const project = findProject(this.state, key);
    const item = (project?.open_items ?? []).find((i) => i.key === openItemKey);
    this.closeMenu();
    if (item) this.send('projects:setDefaultOpenItem', project, item);
  }

  clearProjectDefaultItem(key) {
    const project = findProject(this.state, key);
    this.closeMenu();
    if (project) this.send('projects:removeDefaultOpenItem', project);
  }

  refreshProjects() { this.send('projects:refresh'); }
}

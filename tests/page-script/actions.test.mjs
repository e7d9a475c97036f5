import test from 'node:test';
import assert from 'node:assert/strict';
import { METHODS } from '../../src/main/resources/ui/js/api.js';
import { render, sandboxedFrame } from '../../src/main/resources/ui/js/view.js';
import { actionsIn, click, flush, markup, MODEL_TEXT, SETTINGS, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const IDE = MODEL.local[0];
const CLI = MODEL.local[1];
const DETECTED = MODEL.manual[0];
const DB = MODEL.remote[0];
const PROJECT = MODEL.projects[0];
const IDE_KEY = IDE.key;
const SECOND_DETECTED = { ...DETECTED, key: 'local-demo-ide-LOCAL252.9', feed_item: { ...DETECTED.feed_item, build: '252.9', 'system-install-path': '/opt/demo-ide-old' } };
const TWO_FOUND = { ...MODEL, manual: [DETECTED, SECOND_DETECTED] };
const CLI_KEY = CLI.key;
const IDLE = { ...MODEL, local: [IDE, { ...CLI, progress: undefined }] };

// Each row: what the user does, and the requests the page then sends.
const CASES = [
  ['launch from the primary button', [['menu', { key: CLI_KEY }], ['launch', { key: CLI_KEY, arg: 'open-feed-item-1' }]], [{ method: 'activateApplication', tool: CLI, item: CLI.open_items[1] }]],
  ['update from the primary button', [['primary', { key: IDE_KEY }]], [{ method: 'updateApplication', tool: IDE }]],
  ['cancel running work', [['primary', { key: CLI_KEY }]], [{ method: 'stopAction', id: 'p-7' }]],
  ['re-install a detected tool', [['primary', { key: DETECTED.key }]], [{ method: 'updateLocalApplication', tool: DETECTED }]],
  ['install the stable build', [['primary', { key: DB.key }]], [{ method: 'installApplication', tool: DB, item: DB.stable }]],
  ['install a chosen version', [['menu', { key: DB.key }], ['install', { key: DB.key, arg: '0' }]], [{ method: 'installApplication', tool: DB, item: DB.versions[0] }]],
  ['skip an update', [['menu', { key: IDE_KEY }], ['skip', { key: IDE_KEY }]], [{ method: 'skipUpdate', tool: IDE }]],
  ['roll back after confirming', [['menu', { key: IDE_KEY }], ['rollback', { key: IDE_KEY }], ['rollback-confirm', { key: IDE_KEY }]], [{ method: 'rollbackApplication', tool: IDE }]],
  ['show in folder', [['menu', { key: IDE_KEY }], ['show-folder', { key: IDE_KEY }]], [{ method: 'showDirectory', path: IDE.full_path }]],
  ['edit JVM options', [['menu', { key: IDE_KEY }], ['vm-options', { key: IDE_KEY }]], [{ method: 'openUserVmOptionsFile', tool: IDE }]],
  ['uninstall after confirming', [['menu', { key: IDE_KEY }], ['uninstall', { key: IDE_KEY }], ['uninstall-confirm', { key: IDE_KEY }]], [{ method: 'uninstallApplication', tool: IDE }]],
  ['rename', [['menu', { key: IDE_KEY }], ['rename', { key: IDE_KEY }], ['rename-save', { key: IDE_KEY, values: { name: '  Daily IDE ' } }]], [{ method: 'renameApplication', tool: IDE, name: 'Daily IDE' }]],
  ['move a tool down', [['menu', { key: IDE_KEY }], ['move-down', { key: IDE_KEY }]], [{ method: 'reorderLocalTools', tools: [CLI, IDE] }]],
  ['move a found tool up', [['@refreshApplicationsList', TWO_FOUND], ['menu', { key: SECOND_DETECTED.key }], ['move-up', { key: SECOND_DETECTED.key }]],
    [{ method: 'reorderManuallyInstalledTools', tools: [SECOND_DETECTED, DETECTED] }]],
  ['update all, once no tool updates on its own', [['@refreshApplicationsList', IDLE], ['update-all']], [{ method: 'updateAllInstalledApplications' }]],
  ['clean up old versions, once confirmed', [['purge'], ['purge-confirm']], [{ method: 'getOldVersions' }, { method: 'purgeOldVersions' }]],
  ['check for updates', [['refresh']], [{ method: 'updateFeed' }]],
  ['stop all work', [['@totalProgress', { type: 'NORMAL', current: 1, all: 4, cancelable: true }], ['cancel-all']], [{ method: 'stopAction' }]],
  ['tool: automatic updates', [['menu', { key: IDE_KEY }], ['tool-settings', { key: IDE_KEY }], ['tool-auto-update', { key: IDE_KEY, checked: true }]], [{ method: 'saveChannelSettings', tool: IDE, settings: { ...IDE.settings, install_automatically: true } }]],
  ['tool: quality level', [['menu', { key: IDE_KEY }], ['tool-settings', { key: IDE_KEY }], ['tool-quality', { key: IDE_KEY, arg: '0' }]], [{ method: 'saveChannelSettings', tool: IDE, settings: IDE.filter.quality.levels[0].settings }]],
  ['tool: pin the major version', [['menu', { key: IDE_KEY }], ['tool-settings', { key: IDE_KEY }], ['tool-major-pin', { key: IDE_KEY }]], [{ method: 'saveChannelSettings', tool: IDE, settings: IDE.filter.major_version.settings }]],
  ['tool: memory and data folder', [['menu', { key: IDE_KEY }], ['tool-settings', { key: IDE_KEY }], ['ide-save', { key: IDE_KEY, values: { xmx: '4096m', data_location: '/d/ide' } }]],
    [{ method: 'applySettingsModel', tool: IDE, settings: { ...IDE.settings_model, ostrand_platform: { default_xmx: '750m', xmx: '4096m', data_location: '/d/ide' } } }]],
  ['tool: launch script name', [['menu', { key: CLI_KEY }], ['tool-settings', { key: CLI_KEY }], ['script-save', { key: CLI_KEY, values: { script_name: 'cli' } }]], [{ method: 'saveChannelSettings', tool: CLI, settings: { custom_name: 'My CLI', shell_script_name: 'cli' } }]],
  ['tool: order of open items', [['menu', { key: CLI_KEY }], ['tool-settings', { key: CLI_KEY }], ['open-item-up', { key: CLI_KEY, arg: 'open-feed-item-1' }]], [{ method: 'reorderSubitems', tool: CLI, subitems: [CLI.open_items[1], CLI.open_items[0]] }]],
  ['project: open in its default tool', [['screen', { arg: 'projects' }], ['project-open', { key: PROJECT.key }]], [{ method: 'projects:open', project: PROJECT, item: PROJECT.open_items[1] }]],
  ['project: open in another tool', [['screen', { arg: 'projects' }], ['menu', { key: PROJECT.key }], ['project-open', { key: PROJECT.key, arg: 'entry-0' }]], [{ method: 'projects:open', project: PROJECT, item: PROJECT.open_items[0] }]],
  ['project: favourite off', [['screen', { arg: 'projects' }], ['project-favorite', { key: PROJECT.key }]], [{ method: 'projects:markFavorite', project: PROJECT, value: false }]],
  ['project: hide', [['screen', { arg: 'projects' }], ['menu', { key: PROJECT.key }], ['project-hide', { key: PROJECT.key }]], [{ method: 'projects:markHidden', project: PROJECT, value: true }]],
  ['project: default tool', [['screen', { arg: 'projects' }], ['menu', { key: PROJECT.key }], ['project-default', { key: PROJECT.key, arg: 'entry-0' }]], [{ method: 'projects:setDefaultOpenItem', project: PROJECT, item: PROJECT.open_items[0] }]],
  ['project: forget the default tool', [['screen', { arg: 'projects' }], ['menu', { key: PROJECT.key }], ['project-clear-default', { key: PROJECT.key }]], [{ method: 'projects:removeDefaultOpenItem', project: PROJECT }]],
  ['projects: refresh', [['screen', { arg: 'projects' }], ['projects-refresh']], [{ method: 'projects:refresh' }]],
  ['settings: autostart off', [['screen', { arg: 'settings' }], ['set-autostart', { checked: false }]], [{ method: 'saveSettings', settings: { ...SETTINGS, autostart: false } }]],
  ['settings: update tools automatically', [['screen', { arg: 'settings' }], ['set-tools-auto', { checked: true }]], [{ method: 'saveSettings', settings: { ...SETTINGS, tools: { update_all_automatically: true } } }]],
  ['settings: no rollback', [['screen', { arg: 'settings' }], ['set-rollback', { checked: false }]], [{ method: 'saveSettings', settings: { ...SETTINGS, channel_rollback_max_history: 1 } }]],
  ['settings: program updates by hand', [['screen', { arg: 'settings' }], ['set-self-auto', { checked: false }]], [{ method: 'saveSettings', settings: { ...SETTINGS, update: { ...SETTINGS.update, install_automatically: false } } }]],
  ['settings: program build level', [['screen', { arg: 'settings' }], ['set-self-level', { value: '0' }]], [{ method: 'saveSettings', settings: { ...SETTINGS, update: { install_automatically: true, filter: { quality_filter: { name: 'Beta', order_value: 500 } } } } }]],
  ['settings: statistics', [['screen', { arg: 'settings' }], ['set-statistics', { checked: true }]], [{ method: 'saveSettings', settings: { ...SETTINGS, statistics: { allow: true } } }]],
  ['settings: launch scripts on', [['screen', { arg: 'settings' }], ['set-scripts', { checked: true }]], [{ method: 'saveSettings', settings: { ...SETTINGS, shell_scripts: { enabled: true } } }]],
  ['settings: launch scripts folder', [['screen', { arg: 'settings' }], ['choose-scripts-folder']],
    [{ method: 'selectDirectoryDialog', caption: 'Folder for launch scripts', directory: '/home/u/bin' }, { method: 'saveSettings', settings: { ...SETTINGS, shell_scripts: { location: '/data/tools', enabled: true } } }]],
  ['settings: install location through the folder chooser', [['screen', { arg: 'settings' }], ['choose-location'], ['move-location']],
    [{ method: 'selectDirectoryDialog', caption: 'Install location', directory: '~/.local/share/ambrel' }, { method: 'saveInstallLocation', location: '/data/tools' }]],
  ['settings: install location from the clipboard', [['screen', { arg: 'settings' }], ['paste-location'], ['move-location']], [{ method: 'readClipboard' }, { method: 'saveInstallLocation', location: '/mnt/fast/tools' }]],
  ['settings: global hotkey', [['screen', { arg: 'settings' }], ['set-hotkey', { value: 'Ctrl+Alt+K' }]], [{ method: 'saveSettings', settings: { ...SETTINGS, ui: { hotkey: 'Ctrl+Alt+K' } } }]],
  ['settings: system proxy settings', [['screen', { arg: 'settings' }], ['proxy-settings']], [{ method: 'openSystemProxySettings' }]],
  ['settings: proxy credentials', [['screen', { arg: 'settings' }], ['proxy-credentials'], ['proxy-save', { values: { username: 'me', password: 'pw' } }]],
    [{ method: 'saveSettings', settings: { ...SETTINGS, proxy: { ...SETTINGS.proxy, auth: { username: 'me', password: 'pw' } } } }]],
  ['settings: event log', [['screen', { arg: 'settings' }], ['event-log']], [{ method: 'openEventLog' }]],
  ['settings: log file', [['screen', { arg: 'settings' }], ['log-file']], [{ method: 'showLogFile' }]],
  ['settings: feedback', [['screen', { arg: 'settings' }], ['feedback']], [{ method: 'sendFeedback' }]],
  ['settings: quit', [['screen', { arg: 'settings' }], ['quit']], [{ method: 'quitApplication' }]],
  ['account: sign out', [['screen', { arg: 'settings' }], ['account-logout']], [{ method: 'hvAccountLogout' }]],
  ['account: switch', [['screen', { arg: 'settings' }], ['account-switch', { arg: 'u2' }]], [{ method: 'hvAccountSwitch', account: 'u2' }]],
  ['self-update', [['screen', { arg: 'update' }], ['update-self']], [{ method: 'updateSelf' }]],
];

for (const [name, steps, expected] of CASES) {
  test(`user action: ${name}`, async () => {
    const { win, controller, deliver } = await startedPage();
    for (const [action, input] of steps) {
      if (action.startsWith('@')) deliver(action.slice(1), input);
      else await click(controller, action, input);
    }
    await flush();
    assert.deepEqual(win.requests().filter((r) => r.method !== 'telvexEvent'), expected);
  });
}

test('downgrade is offered once the tool is idle', async () => {
  const { win, controller, deliver } = await startedPage();
  const idle = JSON.parse(MODEL_TEXT);
  delete idle.local[1].progress;
  deliver('refreshApplicationsList', idle);
  await click(controller, 'menu', { key: CLI_KEY });
  await click(controller, 'downgrade', { key: CLI_KEY });
  assert.deepEqual(win.requests(), [{ method: 'downgradeApplication', tool: idle.local[1] }]);
});

test('busy tools offer no update, rollback or uninstall', async () => {
  const { controller } = await startedPage();
  await click(controller, 'menu', { key: CLI_KEY });
  for (const action of ['downgrade', 'update', 'uninstall']) {
    await assert.rejects(click(controller, action, { key: CLI_KEY }), /shows no/);
  }
});

test('an agreement prompt installs only after acceptance, with the agreement text', async () => {
  const { win, controller, deliver } = await startedPage();
  deliver('askToAcceptLicenseAgreement', { tool: DB, item: DB.stable });
  assert.deepEqual(win.requests(), []);
  await click(controller, 'agreement-accept');
  assert.deepEqual(win.requests(), [{ method: 'acceptLAAndInstallApplication', licenseHtml: DB.stable.feed_item.license_agreement?.full_html ?? '', tool: DB, item: DB.stable }]);
});

test('a proposed single item is installed with the entry as given', async () => {
  const { win, controller, deliver } = await startedPage();
  const feedItem = { id: 'demo-db', version: '3.2', build: '3.2.0', package: { type: 'tar.gz' } };
  deliver('proposeInstallItem', { feed_item: feedItem });
  await click(controller, 'propose-accept');
  assert.deepEqual(win.requests(), [{ method: 'installDriftel', tool: { feed_item: feedItem } }]);
});

test('privacy consent: accepting sends the statistics choice, declining sends false', async () => {
  const unanswered = { ...SETTINGS, privacy_policy: {} };
  for (const [action, values, expected] of [
    ['privacy-accept', { statistics: true }, { accepted: true, statistics: true }],
    ['privacy-accept', { statistics: false }, { accepted: true, statistics: false }],
    ['privacy-decline', {}, { accepted: false, statistics: false }],
  ]) {
    const { win, controller } = await startedPage({ getSettings: JSON.stringify(unanswered) });
    await click(controller, action, { values });
    assert.deepEqual(win.requests(), [{ method: 'hvPrivacyPolicyAccepted', ...expected }]);
  }
});

test('sign in, and the uninstall feedback link goes through openLink', async () => {
  const { win, controller, deliver } = await startedPage({ getSettings: JSON.stringify({ ...SETTINGS, halvorn_account: { accounts: [] } }) });
  await click(controller, 'screen', { arg: 'settings' });
  await click(controller, 'account-login');
  deliver('showUninstallFeedbackPrompt', { item: { id: 'demo-db', name: 'Demo DB' }, uninstallFeedback: { url: 'mailto:feedback@example.invalid' } });
  await click(controller, 'feedback-open');
  assert.deepEqual(win.requests().filter((r) => r.method !== 'telvexEvent'), [
    { method: 'hvAccountLogin' },
    { method: 'openLink', link: 'mailto:feedback@example.invalid' },
  ]);
});

test('close-running prompt retries the move to the same location', async () => {
  const { win, controller, deliver } = await startedPage();
  deliver('askCloseRunning', { location: '/data/tools' });
  await click(controller, 'retry-location');
  assert.deepEqual(win.requests(), [{ method: 'saveInstallLocation', location: '/data/tools' }]);
});

test('a name longer than the limit or used by another tool is refused and not sent', async () => {
  for (const [name, error] of [['x'.repeat(91), /at most 90/], ['Work IDE', /already/]]) {
    const { win, controller } = await startedPage();
    await click(controller, 'menu', { key: IDE_KEY });
    await click(controller, 'rename', { key: IDE_KEY });
    await click(controller, 'rename-save', { key: IDE_KEY, values: { name } });
    assert.deepEqual(win.requests(), []);
    assert.match(controller.state.prompts.at(-1).error, error);
  }
  const { win, controller } = await startedPage();
  await click(controller, 'menu', { key: IDE_KEY });
  await click(controller, 'rename', { key: IDE_KEY });
  await click(controller, 'rename-save', { key: IDE_KEY, values: { name: 'x'.repeat(90) } });
  assert.equal(win.requests()[0].name.length, 90);
});

test('the page sends the screen it shows as a statistics event', async () => {
  const { win, controller } = await startedPage();
  await click(controller, 'screen', { arg: 'projects' });
  assert.deepEqual(win.requests(), [{ method: 'telvexEvent', group: 'page', event: 'screen.shown', data: { screen: 'projects' } }]);
});

test('Escape on the panel hides the window', async () => {
  const { win, controller } = await startedPage();
  controller.hideWindow();
  await flush();
  assert.deepEqual(win.requests(), [{ method: 'hideWindow' }]);
});

test('together the user actions send every method of the dispatcher', async () => {
  // Start-up sends the reading methods; the actions above send the rest.
  const sent = new Set(['config', 'getSettings', 'getApplicationStatuses', 'getSelfUpdateStatus', 'getFileManagerName', 'getHomeFolder', 'hideWindow',
    'acceptLAAndInstallApplication', 'installDriftel', 'hvPrivacyPolicyAccepted', 'getUserAgreement', 'forceSubmitStatistics', 'hvAccountLogin', 'openLink', 'telvexEvent', 'downgradeApplication',
    'announce']);
  for (const [, , expected] of CASES) for (const r of expected) sent.add(r.method);
  const missing = Object.keys(METHODS).filter((m) => !sent.has(m));
  assert.deepEqual(missing, []);
});

test('tool objects go back exactly as the model gave them', async () => {
  const { win, controller } = await startedPage();
  await click(controller, 'primary', { key: IDE_KEY });
  await click(controller, 'primary', { key: DB.key });
  const [update, install] = win.requests();
  assert.equal(JSON.stringify(update.tool), JSON.stringify(IDE));
  assert.equal(JSON.stringify(install.tool), JSON.stringify(DB));
});

test('the consent sheet shows the agreement the program carries and keeps the statistics choice', async () => {
  const agreement = '<!-- 1.0 --><h1>User agreement</h1><p>Terms</p>';
  const { win, controller } = await startedPage({ getSettings: JSON.stringify({ ...SETTINGS, privacy_policy: {} }), getUserAgreement: agreement });
  await click(controller, 'privacy-statistics', { checked: true });
  await click(controller, 'privacy-read');
  await flush();
  const sheet = render(controller.state).prompt;
  assert.ok(sheet.includes(sandboxedFrame(agreement, 'User agreement')), sheet);
  assert.match(sheet, /name="statistics"[^>]* checked/);
  await click(controller, 'privacy-accept', { values: { statistics: true } });
  assert.deepEqual(win.requests(), [{ method: 'getUserAgreement' }, { method: 'hvPrivacyPolicyAccepted', accepted: true, statistics: true }]);
});

test('a row offers to move only where there is a place to move to', async () => {
  const moves = async (model, key) => {
    const { controller, deliver } = await startedPage();
    if (model) deliver('refreshApplicationsList', model);
    await click(controller, 'menu', { key });
    return actionsIn(markup(controller)).filter((a) => a.key === key && a.action.startsWith('move-')).map((a) => a.action);
  };
  // A single found tool, and the top and bottom of the two installed ones.
  assert.deepEqual(await moves(null, DETECTED.key), []);
  assert.deepEqual(await moves(null, IDE_KEY), ['move-down']);
  assert.deepEqual(await moves(null, CLI_KEY), ['move-up']);
  assert.deepEqual(await moves(TWO_FOUND, SECOND_DETECTED.key), ['move-up']);
});

test('"Send statistics now" works only while statistics are on', async () => {
  const off = await startedPage();
  await click(off.controller, 'screen', { arg: 'settings' });
  await assert.rejects(click(off.controller, 'submit-statistics'), /disabled/);
  const on = await startedPage({ getSettings: JSON.stringify({ ...SETTINGS, statistics: { allow: true } }) });
  await click(on.controller, 'screen', { arg: 'settings' });
  on.win.sent.length = 0;
  await click(on.controller, 'submit-statistics');
  assert.deepEqual(on.win.requests().filter((r) => r.method !== 'telvexEvent'), [{ method: 'forceSubmitStatistics' }]);
});

test('a tool description cut short stays readable whole as its tooltip', async () => {
  const long = 'A database tool with a description far longer than one row can hold & more';
  const model = { ...MODEL, remote: [{ ...DB, feed_item: { ...DB.feed_item, description: long } }] };
  const { controller, deliver } = await startedPage();
  deliver('refreshApplicationsList', model);
  await flush();
  assert.match(markup(controller), /<span class="description" title="A database tool with a description far longer than one row can hold &amp; more">/);
});

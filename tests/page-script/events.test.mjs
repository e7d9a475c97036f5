import test from 'node:test';
import assert from 'node:assert/strict';
import { EVENT_NAMES, topPrompt } from '../../src/main/resources/ui/js/store.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { markup, MODEL_TEXT, SELF_UPDATE, SETTINGS, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const NULL_MEMBER = { '': null };

// Each row: the event, its data, and what the page then holds and shows.
const CASES = [
  ['onWindowHidden', NULL_MEMBER, (s) => assert.equal(s.windowVisible, false)],
  ['onWindowShown', NULL_MEMBER, (s) => assert.equal(s.windowVisible, true)],
  ['totalProgress', { type: 'NORMAL', current: 3, all: 4, cancelable: true, subprogress: [] }, (s, html) => {
    assert.equal(s.totalProgress.current, 3);
    assert.match(html, /<progress class="bar" value="75" max="100" aria-valuenow="75" aria-valuemin="0" aria-valuemax="100" aria-valuetext="75 %" aria-label="Total progress">/);
  }],
  ['showSettings', { settings: { ...SETTINGS, autostart: false } }, (s, html) => {
    assert.equal(s.screen, 'settings');
    assert.equal(s.settings.autostart, false);
    assert.match(html, /data-action="set-autostart">/);
  }],
  ['showUninstallFeedbackPrompt', { item: { id: 'demo-db', name: 'Demo DB', icon_url: 'data:image/png;base64,AAAA' }, uninstallFeedback: { url: 'mailto:x@example.invalid', text: 'Why?' } }, (s, html) => {
    assert.equal(topPrompt(s).kind, 'uninstallFeedback');
    assert.match(html, /Demo DB was uninstalled/);
    assert.match(html, /src="data:image\/png;base64,AAAA"/);
  }],
  ['showProxyCredentialsDialog', { settings: SETTINGS, proxyUrl: 'proxy.local:3128' }, (s, html) => {
    assert.equal(topPrompt(s).proxyUrl, 'proxy.local:3128');
    assert.match(html, /type="password"/);
  }],
  ['modalActionProgress', { description: 'Moving Demo IDE…' }, (s, html) => {
    assert.equal(topPrompt(s).kind, 'move');
    assert.match(html, /Moving Demo IDE…/);
  }],
  ['onSelfUpdateStatusChange', { ...SELF_UPDATE, latestVersion: '3.0', updateRunning: true }, (s, html) => {
    assert.equal(s.selfUpdate.latestVersion, '3.0');
    assert.match(html, /Ambrel update/);
  }],
  ['proposeInstallItem', { feed_item: { id: 'demo-db', name: 'Demo DB', version: '3.2', icon_url: 'https://tracker.invalid/x.png' } }, (s, html) => {
    assert.equal(topPrompt(s).kind, 'proposeInstall');
    assert.match(html, /Install Demo DB\?/);
    assert.doesNotMatch(html, /tracker\.invalid/);
  }],
  ['refreshApplicationsList', { ...MODEL, remote: [] }, (s, html) => {
    assert.equal(s.model.remote.length, 0);
    assert.equal(s.model.local.length, 2);
    assert.equal('signal' in s.model, false);
    assert.match(html, /src="qrc:\/\/icon\/aa11"/);
  }],
  ['askToAcceptLicenseAgreement', { tool: MODEL.remote[0], item: { feed_item: { id: 'demo-db', license_agreement: { full_html: '<b>Terms</b>' } } } }, (s, html) => {
    assert.equal(topPrompt(s).kind, 'agreement');
    assert.match(html, /<iframe class="feed-html" sandbox="" [^>]*srcdoc="[^"]*&lt;b&gt;Terms&lt;\/b&gt;/);
  }],
  ['hvAccountLoggedIn', { success: false, message: 'The sign-in was cancelled.' }, (s) => {
    assert.deepEqual(s.account, { success: false, message: 'The sign-in was cancelled.' });
  }],
  ['settingsChanged', { ...SETTINGS, autostart: false }, (s) => {
    assert.equal(s.settings.autostart, false);
    assert.equal('signal' in s.settings, false);
  }],
  ['onFeedRefreshFailed', { message: 'Could not check for updates: the server answered 503 Service Unavailable' }, (s, html) => {
    assert.equal(s.refreshing, false);
    assert.match(render(s).notice, /role="alert"><span>Could not check for updates: the server answered 503 Service Unavailable<\/span><button[^>]*data-action="refresh">Retry</);
    assert.doesNotMatch(html, /No updates/);
  }],
  ['onOldVersionsRemoved', { builds: ['Demo IDE 2025.3 build 253.4100.12', 'Demo IDE 2025.2 build 252.1'], freed_bytes: 2867 }, (s) => {
    assert.match(render(s).notice, /role="status"><span>Removed 2 old versions, freeing 2.8 KB.</);
  }],
  ['askCloseRunning', { location: '/data/tools' }, (s, html) => {
    assert.equal(topPrompt(s).location, '/data/tools');
    assert.match(html, /Close running tools/);
  }],
  ['onHandOverFailed', { message: 'An address of 20000 bytes was not opened: the running Halvorn Ambrel takes addresses of up to 10222 bytes from a later start.' }, (s) => {
    assert.match(render(s).notice, /role="alert"><span>An address of 20000 bytes was not opened: the running Halvorn Ambrel takes addresses of up to 10222 bytes from a later start.<\/span>/);
  }],
  ['onOpenFailed', { message: 'No program to open web addresses was found. Copy this address into a web browser: http://127.0.0.1:8080/support' }, (s) => {
    assert.match(render(s).notice, /role="alert"><span>No program to open web addresses was found. Copy this address into a web browser: http:\/\/127.0.0.1:8080\/support<\/span>/);
  }],
];

for (const [name, data, check] of CASES) {
  test(`event ${name}`, async () => {
    const { controller, deliver } = await startedPage();
    if (name === 'onWindowShown') deliver('onWindowHidden', NULL_MEMBER);
    if (name === 'onSelfUpdateStatusChange') controller.showScreen('update');
    deliver(name, data);
    check(controller.state, markup(controller));
  });
}

test('every event the native side raises has a handler', () => {
  const handled = new Set([...CASES.map((c) => c[0]), 'modalActionFinished']);
  assert.deepEqual([...EVENT_NAMES].sort(), [...handled].sort());
  assert.equal(EVENT_NAMES.length, 19);
});

test('the move prompt closes when the move finishes, other prompts stay', async () => {
  const { controller, deliver } = await startedPage();
  deliver('askCloseRunning', { location: '/x' });
  deliver('modalActionProgress', { description: 'Moving' });
  deliver('modalActionProgress', { description: 'Moving more' });
  assert.equal(controller.state.prompts.filter((p) => p.kind === 'move').length, 1);
  deliver('modalActionFinished', NULL_MEMBER);
  assert.deepEqual(controller.state.prompts.map((p) => p.kind), ['closeRunning']);
});

test('a hidden total progress clears the header bar', async () => {
  const { controller, deliver } = await startedPage();
  deliver('totalProgress', { type: 'NORMAL', current: 1, all: 2 });
  deliver('totalProgress', { type: 'HIDDEN', current: 0, all: 0, error: '' });
  assert.equal(controller.state.totalProgress, null);
  assert.doesNotMatch(render(controller.state).header, /progress/);
});

test('a new model closes the menu and settings of a tool that is gone', async () => {
  const { controller, deliver } = await startedPage();
  controller.openToolSettings(MODEL.local[0].key);
  deliver('refreshApplicationsList', { ...MODEL, local: [MODEL.local[1]] });
  assert.equal(controller.state.screen, 'tools');
  assert.equal(controller.state.toolSettingsKey, null);
});

test('an update available while running shows the sandboxed notes and an update tab', async () => {
  const { controller } = await startedPage();
  const { tabs } = render(controller.state);
  assert.match(tabs, /Ambrel update/);
  controller.showScreen('update');
  const { screen } = render(controller.state);
  assert.match(screen, /<iframe class="feed-html" sandbox=""/);
  assert.doesNotMatch(screen, /allow-scripts|allow-same-origin/);
});

test('the hotkey setting is offered only when the program reports it available', async () => {
  for (const [available, shown] of [[true, true], [false, false]]) {
    const { controller } = await startedPage({ config: JSON.stringify({ global_hotkey_available: available }) });
    controller.showScreen('settings');
    assert.equal(/data-action="set-hotkey"/.test(render(controller.state).screen), shown);
  }
});

test('an empty model says what to do', async () => {
  const { controller, deliver } = await startedPage();
  deliver('refreshApplicationsList', { default_updates: { count: 0 }, old_versions: { size: '', is_removing: false }, local: [], manual: [], remote: [], remote_other: [], projects: [] });
  assert.match(render(controller.state).screen, /No tools installed yet/);
});

test('an event that arrives before the start-up answers is not overwritten by them', async () => {
  const { installBridge } = await import('../../src/main/resources/ui/js/bridge.js');
  const { Controller } = await import('../../src/main/resources/ui/js/controller.js');
  const { fakeWindow, deliver } = await import('./fakeWindow.mjs');
  const win = fakeWindow({
    getSettings: JSON.stringify(SETTINGS),
    getApplicationStatuses: MODEL_TEXT,
    getSelfUpdateStatus: JSON.stringify({ updateAvailable: false }),
  });
  const controller = new Controller(installBridge(win));
  const started = controller.start();
  deliver(win, 'onSelfUpdateStatusChange', { ...SELF_UPDATE, latestVersion: '3.0' });
  deliver(win, 'settingsChanged', { ...SETTINGS, autostart: false });
  await started;
  assert.equal(controller.state.selfUpdate.latestVersion, '3.0');
  assert.equal(controller.state.settings.autostart, false);
  assert.equal(controller.state.model.local.length, 2);
});

test('the header shows the time left and the row menu names the file manager', async () => {
  const { controller, deliver } = await startedPage();
  deliver('totalProgress', { type: 'NORMAL', current: 1, all: 4, time: 180000, cancelable: true });
  assert.match(render(controller.state).header, /<span class="eta">about 3 min left<\/span>/);
  controller.toggleMenu(MODEL.local[0].key);
  assert.match(render(controller.state).screen, />Show in Files</);
});

test('the clean-up offer shows only when old builds take space', async () => {
  const { controller, deliver } = await startedPage();
  for (const [size, shown] of [['512 MB', true], ['0.0 bytes', false], ['0 B', false], ['', false], ['10.5 KB', true]]) {
    deliver('refreshApplicationsList', { ...MODEL, old_versions: { size, is_removing: false } });
    assert.equal(/data-action="purge"/.test(render(controller.state).screen), shown, size);
  }
});

test('a project row shows the favourite mark of the model and names its tools by their titles', async () => {
  const { controller } = await startedPage();
  controller.showScreen('projects');
  const row = () => render(controller.state).screen;
  assert.match(row(), /aria-pressed="true" aria-label="Favourite [^"]+">★</);
  // The project's folder wraps after its separators only, as every path does.
  assert.ok(row().includes('<span class="path-name">~</span>/<wbr><span class="path-name">src</span>/<wbr><span class="path-name">alpha</span> · My CLI<'));
  controller.toggleMenu(MODEL.projects[0].key);
  assert.match(row(), />Open in Demo IDE 2026\.1</);
  assert.match(row(), />Always open in Demo IDE 2026\.1</);
  assert.doesNotMatch(row(), />Open in demo-ide</);
});

// What the page's markup tells assistive technology: every control named
// once (two copies of a tool by their own names), the tabs and their panel,
// the sheets described by their text, and the settings with a way back.
import test from 'node:test';
import assert from 'node:assert/strict';
import { runIntent } from '../../src/main/resources/ui/js/intents.js';
import { EMPTY_MODEL } from '../../src/main/resources/ui/js/store.js';
import { rowNames, successorKey } from '../../src/main/resources/ui/js/tools.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { click, MODEL_TEXT, SETTINGS, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const IDE = MODEL.local[0];
const DB = MODEL.remote[0];

// The name of each button: its aria-label, else its text.
function labels(html) {
  return [...html.matchAll(/<button\b([^>]*)>([^<]*)<\/button>/g)].map((m) => /aria-label="([^"]*)"/.exec(m[1])?.[1] ?? m[2]);
}

test('every button of the list has a name of its own, two copies of a tool told apart by their version', async () => {
  const { controller } = await startedPage();
  const names = labels(render(controller.state).screen);
  const repeated = names.filter((name, i) => names.indexOf(name) !== i);
  assert.deepEqual(repeated, []);
  for (const name of ['Update Demo IDE 2026.1', 'More actions for Demo IDE 2026.1', 'Re-install Demo IDE 2025.3', 'More actions for Demo IDE 2025.3', 'Install Demo DB']) {
    assert.ok(names.includes(name), `${name} in ${names.join(' | ')}`);
  }
});

test('a row goes by its tool\'s name, then with its version, then with its folder, as far as needed to tell it apart', () => {
  const tool = (key, name, version, path) => ({ key, feed_item: { name, version }, display_path: path });
  const cases = [
    [[tool('a', 'Demo IDE', '1', '/t/demo-ide/ch-0/1'), tool('b', 'Demo DB', '1', '/t/demo-db/ch-0/1')], ['Demo IDE', 'Demo DB']],
    [[tool('a', 'Demo IDE', '1', '/t/demo-ide/ch-0/1'), tool('b', 'Demo IDE', '2', '/t/demo-ide/ch-1/2')], ['Demo IDE 1', 'Demo IDE 2']],
    [[tool('a', 'Demo IDE', '2', '/t/demo-ide/ch-0/2'), tool('b', 'Demo IDE', '2', '/t/demo-ide/ch-1/2'), tool('c', 'My IDE', '2', '/t/demo-ide/ch-2/2')],
      ['Demo IDE 2 (ch-0)', 'Demo IDE 2 (ch-1)', 'My IDE']],
    [[tool('a', 'Demo IDE', '2', '/t/demo-ide/ch-0/2'), tool('b', 'Demo IDE', '2', '/opt/demo-ide')], ['Demo IDE 2 (ch-0)', 'Demo IDE 2 (demo-ide)']],
  ];
  for (const [tools, expected] of cases) assert.deepEqual([...rowNames(tools).values()], expected);
});

test('the row that takes the place of one that went away is the installed tool\'s own, never another tool\'s', () => {
  const installed = { key: 'local-demo-db-ch-0', isInstalled: true, feed_item: { id: 'demo-db', name: 'Demo DB' } };
  const after = { ...MODEL, local: [...MODEL.local, installed], remote: [], remote_other: [...MODEL.remote_other, DB] };
  const cases = [
    ['an install from the list of available tools', MODEL, after, DB.key, 'local-demo-db-ch-0'],
    ['a row that is still there', MODEL, MODEL, IDE.key, 'local-demo-ide-ch-0'],
    ['a tool with no installed row', MODEL, { ...EMPTY_MODEL, remote: [] }, DB.key, null],
    ['a key nobody knows', MODEL, after, 'gone', null],
  ];
  for (const [name, before, next, key, expected] of cases) assert.equal(successorKey(before, next, key), expected, name);
});

test('the tabs name their panel, and on the settings, which belong to no tab, the first tab is in the Tab order', async () => {
  const { controller } = await startedPage();
  let html = render(controller.state);
  assert.match(html.tabs, /role="tab" id="tab-tools" aria-selected="true" aria-controls="panel-tools" tabindex="0"/);
  assert.match(html.screen, /^<div class="panel" role="tabpanel" id="panel-tools" aria-labelledby="tab-tools">/);
  await click(controller, 'screen', { arg: 'settings' });
  html = render(controller.state);
  assert.match(html.tabs, /id="tab-tools" aria-selected="false" tabindex="0"/);
  assert.match(html.tabs, /id="tab-projects" aria-selected="false" tabindex="-1"/);
  assert.match(html.screen, /^<div class="panel" id="panel-settings"><h2 class="section" tabindex="-1" data-screen-heading>Settings<\/h2>/);
  assert.match(html.header, /aria-label="Settings" title="Settings" aria-pressed="true"/);
});

test('the settings go back to the screen they were opened from: by their button again, or from the tray too', async () => {
  const cases = [
    ['the settings button twice', async (page) => {
      await click(page.controller, 'screen', { arg: 'settings' });
      await click(page.controller, 'screen', { arg: 'settings' });
    }],
    ['the keys (twice), then Escape', async (page) => {
      runIntent(page.controller, 'open-settings');
      runIntent(page.controller, 'open-settings');
      page.controller.closeSettings();
    }],
    ['the tray, then the settings button', async (page) => {
      page.deliver('showSettings', { settings: SETTINGS });
      await click(page.controller, 'screen', { arg: 'settings' });
    }],
  ];
  for (const [name, steps] of cases) {
    const page = await startedPage();
    await click(page.controller, 'screen', { arg: 'projects' });
    await steps(page);
    assert.equal(page.controller.state.screen, 'projects', name);
  }
});

test('every sheet is described by its text', async () => {
  const sheets = [
    ['consent', (p) => p.deliver('settingsChanged', { ...SETTINGS, privacy_policy: {} })],
    ['agreement', (p) => p.deliver('askToAcceptLicenseAgreement', { tool: DB, item: DB.stable })],
    ['uninstall', async (p) => { await click(p.controller, 'menu', { key: IDE.key }); await click(p.controller, 'uninstall', { key: IDE.key }); }],
    ['rollback', async (p) => { await click(p.controller, 'menu', { key: IDE.key }); await click(p.controller, 'rollback', { key: IDE.key }); }],
    ['clean-up', async (p) => click(p.controller, 'purge')],
    ['proxy', (p) => p.controller.askProxyCredentials()],
    ['close running', (p) => p.deliver('askCloseRunning', { location: '/data/tools' })],
    ['move', (p) => p.deliver('modalActionProgress', { description: 'Moving…' })],
  ];
  for (const [name, open] of sheets) {
    const page = await startedPage();
    await open(page);
    const { prompt } = render(page.controller.state);
    assert.match(prompt, /role="dialog" aria-modal="true" aria-labelledby="sheet-title" aria-describedby="sheet-text"/, name);
    assert.equal(prompt.match(/id="sheet-text"/g)?.length, 1, name);
  }
});

test('the uninstall sheet names the channel\'s folder, which goes whole, and breaks the path only at its separators', async () => {
  const { controller, deliver } = await startedPage();
  const tool = { ...IDE, display_path: '/home/u/.local/share/Halvorn/Ambrel/apps/demo-ide/ch-0/261.2300.15' };
  deliver('refreshApplicationsList', { ...MODEL, local: [tool, MODEL.local[1]] });
  await click(controller, 'menu', { key: IDE.key });
  await click(controller, 'uninstall', { key: IDE.key });
  const text = /<p id="sheet-text">([\s\S]*?)<\/p>/.exec(render(controller.state).prompt)[1];
  assert.equal(text.replace(/<[^>]+>/g, ''), 'The folder ~/.local/share/Halvorn/Ambrel/apps/demo-ide/ch-0 will be removed, with every version in it.');
  // Each name between separators is kept whole; a break may come only after a "/".
  for (const name of ['ch-0', 'demo-ide', '.local']) assert.match(text, new RegExp(`<span class="path-name">${name.replace('.', '\\.')}</span>`));
  assert.doesNotMatch(text, /261\.2300\.15/);
  assert.equal(text.match(/<wbr>/g).length, text.match(/\/<wbr>/g).length);
});

test('the uninstall sheet says which copy goes: by the name its row goes by', async () => {
  const copy = { ...IDE, key: 'local-demo-ide-ch-1', display_path: '~/tools/demo-ide/ch-1/262.5', feed_item: { ...IDE.feed_item, version: '2026.2' } };
  const cases = [
    ['the one copy', { ...MODEL, local: [IDE], manual: [] }, IDE.key, 'Uninstall Demo IDE?'],
    ['the first of two copies', { ...MODEL, local: [IDE, copy], manual: [] }, IDE.key, 'Uninstall Demo IDE 2026.1?'],
    ['the second of two copies', { ...MODEL, local: [IDE, copy], manual: [] }, copy.key, 'Uninstall Demo IDE 2026.2?'],
    ['a copy beside one found on this computer', MODEL, IDE.key, 'Uninstall Demo IDE 2026.1?'],
  ];
  for (const [name, model, key, title] of cases) {
    const { controller, deliver } = await startedPage();
    deliver('refreshApplicationsList', model);
    await click(controller, 'menu', { key });
    await click(controller, 'uninstall', { key });
    assert.equal(/<h2 id="sheet-title"[^>]*>([^<]*)</.exec(render(controller.state).prompt)?.[1], title, name);
  }
});

import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { render } from '../../src/main/resources/ui/js/view.js';
import { actionsIn, click, flush, MODEL_TEXT, SETTINGS, startedPage } from './harness.mjs';

// What a tool's row tells beyond its name: a pin to a major version and the
// newer build it keeps out, an update's size and patch, a rollback's
// confirmation and outcome; and paths in one form.

const MODEL = JSON.parse(MODEL_TEXT);
const IDE = MODEL.local[0];
const IDE_OFFER = MODEL.remote_other[0];

function rowOf(html, key) {
  const start = html.indexOf(`data-row="${key}"`);
  if (start < 0) return '';
  const end = html.indexOf('<!--/row-->', start);
  return html.slice(start, end < 0 ? undefined : end);
}

function text(html) {
  return html.replace(/<[^>]*>/g, '').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
}

const PINNED_IDE = {
  ...IDE,
  default_update: undefined,
  feed_item: { ...IDE.feed_item, version: '2025.3', build: '253.4', major_version: { name: '2025.3', order_value: 3 } },
  filter: { ...IDE.filter, major_version: { selected: true, settings: {} } },
};
const NEWER_OFFER = {
  ...IDE_OFFER,
  versions: [
    { feed_item: { id: 'demo-ide', version: '2025.3', build: '253.4', major_version: { order_value: 3 } } },
    { feed_item: { id: 'demo-ide', version: '2026.1.1', build: '261.23', major_version: { order_value: 4 } } },
    { feed_item: { id: 'demo-ide', version: '2026.1', build: '261.12', major_version: { order_value: 4 } } },
  ],
  installed_builds: ['253.4'],
};

test('a tool that stays on its major version says so on its row and names the newer build it is not offered', async () => {
  const { controller, deliver } = await startedPage();
  deliver('refreshApplicationsList', { ...MODEL, default_updates: { count: 0 }, local: [PINNED_IDE, MODEL.local[1]], remote_other: [NEWER_OFFER] });
  const row = rowOf(render(controller.state).screen, IDE.key);
  const badge = /<span class="badge pin" title="([^"]*)">([^<]*)<\/span>/.exec(row);
  assert.ok(badge, row);
  assert.equal(badge[2], 'Stays on 2025');
  assert.match(badge[1], /Stays on version 2025\. 2026\.1\.1 is out but not offered\./);
  assert.match(text(row), /Newer: 2026\.1\.1 \(not offered\)/);
  // The same name as the setting that made the pin.
  await click(controller, 'menu', { key: IDE.key });
  await click(controller, 'tool-settings', { key: IDE.key });
  assert.match(render(controller.state).screen, /Stay on version 2025</);

  // Nothing newer: the pin shows, no note; no pin: neither.
  deliver('refreshApplicationsList', { ...MODEL, local: [PINNED_IDE], remote_other: [{ ...NEWER_OFFER, versions: NEWER_OFFER.versions.slice(0, 1) }] });
  controller.showScreen('tools');
  let shown = rowOf(render(controller.state).screen, IDE.key);
  assert.match(shown, /Stays on 2025/);
  assert.doesNotMatch(shown, /Newer:/);
  deliver('refreshApplicationsList', { ...MODEL, local: [{ ...PINNED_IDE, filter: IDE.filter }], remote_other: [NEWER_OFFER] });
  shown = rowOf(render(controller.state).screen, IDE.key);
  assert.doesNotMatch(shown, /Stays on|Newer:/);
});

test('an update shows its download size and "patch" on a line of its own', async () => {
  const { controller, deliver } = await startedPage();
  const note = () => /<div class="update-note">([^<]*)<\/div>/.exec(rowOf(render(controller.state).screen, IDE.key))?.[1];
  assert.equal(note(), '2026.2 available · 1.0 MB · patch ×2');
  const whole = { ...IDE, default_update: { ...IDE.default_update, size: 734003200, use_patch: false } };
  deliver('refreshApplicationsList', { ...MODEL, local: [whole, MODEL.local[1]] });
  assert.equal(note(), '2026.2 available · 700 MB');
});

test('a rollback asks first, starting on Cancel, and Cancel sends nothing', async () => {
  const { win, controller } = await startedPage();
  await click(controller, 'menu', { key: IDE.key });
  await click(controller, 'rollback', { key: IDE.key });
  assert.deepEqual(win.requests(), []);
  const prompt = render(controller.state).prompt;
  assert.match(text(prompt), /Roll back Demo IDE to 2025\.3\?/);
  const autofocus = actionsIn(prompt).filter((a) => /\sdata-autofocus\b/.test(a.tag)).map((a) => a.action);
  assert.deepEqual(autofocus, ['dismiss']);
  await click(controller, 'dismiss', { arg: 'rollback' });
  assert.equal(render(controller.state).prompt, '');
  assert.deepEqual(win.requests(), []);
});

test('a confirmed rollback shows its work on the row, then the version it went back to', async () => {
  const { win, controller, deliver } = await startedPage();
  await click(controller, 'menu', { key: IDE.key });
  await click(controller, 'rollback', { key: IDE.key });
  await click(controller, 'rollback-confirm', { key: IDE.key });
  assert.deepEqual(win.requests().map((r) => r.method), ['rollbackApplication']);
  assert.match(rowOf(render(controller.state).screen, IDE.key), /<progress class="bar"/);
  // A model built before the work began ends nothing.
  deliver('refreshApplicationsList', MODEL);

  const working = { ...IDE, progress: { working: true, progress_id: 'p-r', workitem: 'Rollback…', cancelable: false } };
  deliver('refreshApplicationsList', { ...MODEL, local: [working, MODEL.local[1]] });
  assert.match(text(rowOf(render(controller.state).screen, IDE.key)), /Rollback…/);
  // Nor one built after the work, before the folder was read again.
  deliver('refreshApplicationsList', MODEL);

  const older = { ...IDE, default_update: undefined, instant_rollback: undefined, feed_item: { ...IDE.feed_item, version: '2025.3', build: '253.1' } };
  deliver('refreshApplicationsList', { ...MODEL, local: [older, MODEL.local[1]] });
  await flush();
  let row = rowOf(render(controller.state).screen, IDE.key);
  assert.doesNotMatch(row, /<progress/);
  assert.match(row, /<div class="row-note" role="status">Rolled back to 2025\.3<\/div>/);
  // The note goes with the build it names.
  deliver('refreshApplicationsList', { ...MODEL, local: [{ ...older, feed_item: { ...older.feed_item, version: '2026.2', build: '262.5' } }, MODEL.local[1]] });
  row = rowOf(render(controller.state).screen, IDE.key);
  assert.doesNotMatch(row, /Rolled back/);
});

test('a rollback whose models all came before its answer still says what it went back to', async () => {
  const { controller, deliver } = await startedPage();
  await click(controller, 'menu', { key: IDE.key });
  await click(controller, 'rollback', { key: IDE.key });
  // The answer comes only after the models, as for an action quicker than its request.
  let answer;
  controller.send = () => new Promise((resolve) => { answer = resolve; });
  const asked = controller.confirmRollback(IDE.key);
  deliver('refreshApplicationsList', { ...MODEL, local: [{ ...IDE, progress: { working: true, progress_id: 'p-r', workitem: 'Rollback…', cancelable: false } }, MODEL.local[1]] });
  const older = { ...IDE, default_update: undefined, instant_rollback: undefined, feed_item: { ...IDE.feed_item, version: '2025.3', build: '253.1' } };
  deliver('refreshApplicationsList', { ...MODEL, local: [older, MODEL.local[1]] });
  answer('');
  await asked;
  await flush();
  assert.match(rowOf(render(controller.state).screen, IDE.key), /Rolled back to 2025\.3/);
});

test('a failed rollback says why on its row and keeps the row\'s own actions', async () => {
  const { controller, deliver } = await startedPage();
  await click(controller, 'menu', { key: IDE.key });
  await click(controller, 'rollback', { key: IDE.key });
  await click(controller, 'rollback-confirm', { key: IDE.key });
  const working = { ...IDE, progress: { working: true, progress_id: 'p-r', workitem: 'Rollback…', cancelable: false } };
  deliver('refreshApplicationsList', { ...MODEL, local: [working, MODEL.local[1]] });
  const error = 'Cannot uninstall the old version: Permission denied';
  deliver('totalProgress', { type: 'HIDDEN', subprogress: [{ id: 'p-r', name: 'Rollback…', error }] });
  deliver('refreshApplicationsList', MODEL);
  const row = rowOf(render(controller.state).screen, IDE.key);
  assert.match(row, /class="row-error" role="alert"/);
  assert.match(text(row), /Permission denied/);
  assert.doesNotMatch(row, /Rolled back|retry-install/);
  const actions = actionsIn(row).map((a) => a.action);
  assert.ok(actions.includes('primary') && actions.includes('menu') && actions.includes('dismiss-row-error'), actions.join());
});

test('paths below the home folder read "~/…" at first and after a change', async () => {
  const { controller, deliver } = await startedPage();
  controller.showScreen('settings');
  const paths = () => [...render(controller.state).screen.matchAll(/<p class="path">(.*?)<\/p>/g)].map((m) => text(m[1]));
  assert.deepEqual(paths(), ['~/.local/share/ambrel', '~/bin']);
  deliver('settingsChanged', { ...SETTINGS, install_location: '/home/u/tools', shell_scripts: { enabled: true, location: '/home/u/.local/bin' } });
  assert.deepEqual(paths(), ['~/tools', '~/.local/bin']);
  // Only a whole folder name is the home folder.
  deliver('settingsChanged', { ...SETTINGS, install_location: '/home/user2/tools', shell_scripts: { enabled: true, location: '/opt/bin' } });
  assert.deepEqual(paths(), ['/home/user2/tools', '/opt/bin']);
  controller.set({ pendingLocation: '/home/u/fast' });
  assert.match(text(render(controller.state).screen), /Move tools to ~\/fast\?/);
});

test('the dark theme darkens the engine\'s own controls and the scroll bar; check boxes take the accent', () => {
  const css = readFileSync(new URL('../../src/main/resources/ui/style.css', import.meta.url), 'utf8');
  const root = /:root\s*\{([^}]*)\}/.exec(css)[1];
  assert.match(root, /accent-color:\s*var\(--accent\)/);
  const darkStart = css.indexOf('@media (prefers-color-scheme: dark)');
  const dark = css.slice(darkStart, css.indexOf('\n}\n', darkStart));
  assert.match(dark, /color-scheme:\s*dark;/);
  assert.match(dark, /::-webkit-scrollbar\s*\{[^}]*background:\s*var\(--bg\)/);
  assert.match(dark, /::-webkit-scrollbar-thumb\s*\{[^}]*background:\s*var\(--scrollbar\)/);
  // The engine's own check boxes stay light: the page draws them.
  assert.match(dark, /input\[type="checkbox"\], input\[type="radio"\] \{[^}]*appearance:\s*none;[^}]*background:\s*var\(--surface\)/);
  assert.match(dark, /input\[type="checkbox"\]:checked[^{]*\{[^}]*background:\s*var\(--accent\)/);
});

import test from 'node:test';
import assert from 'node:assert/strict';
import { MIN_WORK_MS } from '../../src/main/resources/ui/js/controller.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { actionsIn, click, fakeClock, flush, MODEL_TEXT, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const IDE = MODEL.local[0];
const DB = MODEL.remote[0];
const IDE_OFFER = MODEL.remote_other[0];

function rowOf(html, key) {
  const start = html.indexOf(`data-row="${key}"`);
  if (start < 0) return '';
  const end = html.indexOf('</li>\n<li', start);
  return html.slice(start, end < 0 ? undefined : end);
}

function availableList(html) {
  return html.slice(html.indexOf('>Available<'));
}

function withRemote(tool) {
  return { ...MODEL, remote: [tool, ...MODEL.remote.slice(1)] };
}

const WORKING_DB = { ...DB, progress: { working: true, progress_id: 'p-9', workitem: 'Installing…', cancelable: true } };

test('an installed tool is never offered as new; its other builds are offered from its row as another copy', async () => {
  const { win, controller } = await startedPage();
  const screen = render(controller.state).screen;
  assert.equal(rowOf(availableList(screen), IDE_OFFER.key), '');
  assert.doesNotMatch(availableList(screen), /Demo IDE/);

  // The offer comes below the everyday items, set apart, with uninstalling last.
  await click(controller, 'menu', { key: IDE.key });
  const menu = /<ul class="menu"[\s\S]*?<\/ul>/.exec(render(controller.state).screen)[0];
  assert.match(menu, /data-action="show-folder"[^>]*>Show in Files<\/button><\/li><li role="separator" class="menu-separator"><\/li><li role="none"><button[^>]*data-action="install-copy"[^>]*>Install 2026.2 as another copy…<\/button><\/li><li role="separator" class="menu-separator"><\/li><li role="none"><button[^>]*data-action="uninstall"[^>]*>Uninstall…<\/button><\/li><\/ul>$/);
  assert.equal(actionsIn(menu)[0].action, 'launch');

  // It asks first, starting on Cancel: Cancel makes no channel, the sheet's own button does.
  await click(controller, 'install-copy', { key: IDE.key, arg: '0' });
  const sheet = render(controller.state).prompt;
  assert.match(sheet, /Install a second copy of Demo IDE\?/);
  assert.match(sheet, /It gets its own folder, menu entry and script\./);
  assert.deepEqual(actionsIn(sheet).filter((a) => /\sdata-autofocus\b/.test(a.tag)).map((a) => a.action), ['dismiss']);
  await click(controller, 'dismiss', { arg: 'installCopy' });
  assert.deepEqual(win.requests(), []);
  assert.equal(render(controller.state).prompt, '');

  await click(controller, 'menu', { key: IDE.key });
  await click(controller, 'install-copy', { key: IDE.key, arg: '0' });
  await click(controller, 'install-copy-confirm', { key: IDE.key, arg: '0' });
  assert.deepEqual(win.requests(), [{ method: 'installApplication', tool: IDE_OFFER, item: IDE_OFFER.versions[0] }]);
  assert.equal(render(controller.state).prompt, '');
});

test('a build some channel has already is not offered as another copy', async () => {
  const { controller, deliver } = await startedPage();
  deliver('refreshApplicationsList', { ...MODEL, remote_other: [{ ...IDE_OFFER, installed_builds: ['261.10', '262.5'] }] });
  controller.toggleMenu(IDE.key);
  const actions = actionsIn(render(controller.state).screen).map((a) => a.action);
  assert.ok(actions.includes('show-folder'));
  assert.ok(!actions.includes('install-copy'));
  assert.ok(!actions.includes('install'));
});

test('an install shows on its row from the click on, then as the model and the total progress tell', async () => {
  const { win, controller, deliver } = await startedPage();
  await click(controller, 'primary', { key: DB.key });
  assert.deepEqual(win.requests(), [{ method: 'installApplication', tool: DB, item: DB.stable }]);
  let row = rowOf(render(controller.state).screen, DB.key);
  assert.match(row, /<progress class="bar"/);
  assert.match(row, /Starting…/);
  assert.match(row, /data-action="primary"[^>]*aria-disabled="true"/);
  // Clicking it again asks for nothing.
  await click(controller, 'primary', { key: DB.key });
  assert.equal(win.requests().length, 1);

  deliver('refreshApplicationsList', withRemote(WORKING_DB));
  deliver('totalProgress', {
    type: 'NORMAL', current: 300, all: 1000, time: 9000, cancelable: true,
    subprogress: [{ id: 'p-9', name: 'Demo DB 3.0 downloading…', type: 'NORMAL', current: 300, all: 1000, time: 9000, error: '' }],
  });
  const { header, screen } = render(controller.state);
  row = rowOf(screen, DB.key);
  assert.match(row, /<progress class="bar" value="30" max="100"/);
  assert.match(row, /Downloading… · about 9 s left/);
  assert.match(header, /<progress class="bar" value="30" max="100"/);
  assert.match(header, /about 9 s left/);
  assert.doesNotMatch(screen, /No tools installed yet/);
  win.sent.length = 0;
  await click(controller, 'primary', { key: DB.key });
  assert.deepEqual(win.requests(), [{ method: 'stopAction', id: 'p-9' }]);

  // Cancelled: the next model shows the row as it was, without an error.
  deliver('refreshApplicationsList', MODEL);
  deliver('totalProgress', { type: 'HIDDEN', current: 0, all: 0, error: '', subprogress: [{ id: 'p-9', type: 'NORMAL', error: '' }] });
  row = rowOf(render(controller.state).screen, DB.key);
  assert.match(row, />Install</);
  assert.doesNotMatch(row, /progress|alert/);
  assert.equal(render(controller.state).header.includes('progress'), false);
});

test('an install the model never shows as running (an agreement asked first) leaves the row as it was', async () => {
  const { controller, deliver } = await startedPage();
  await click(controller, 'primary', { key: DB.key });
  deliver('refreshApplicationsList', MODEL);
  assert.match(rowOf(render(controller.state).screen, DB.key), />Install</);
});

test('a failed install keeps its error on the row until dismissed, and Retry asks for the same item again', async () => {
  const clock = fakeClock();
  const { win, controller, deliver } = await startedPage({}, clock);
  await click(controller, 'menu', { key: DB.key });
  await click(controller, 'install', { key: DB.key, arg: '0' });
  deliver('refreshApplicationsList', withRemote(WORKING_DB));
  const failure = 'Download failed. Download error: Error transferring http://127.0.0.1:4/packages/db.tar.gz - server replied: Service Unavailable';
  deliver('totalProgress', { type: 'HIDDEN', current: 0, all: 0, error: failure, subprogress: [{ id: 'p-9', type: 'NORMAL', error: failure }] });
  deliver('refreshApplicationsList', MODEL);
  deliver('totalProgress', { type: 'HIDDEN', current: 1, all: 1, error: failure, subprogress: [] });
  clock.advance(MIN_WORK_MS);

  const { header, screen } = render(controller.state);
  assert.equal(header.includes('progress'), false);
  let row = rowOf(screen, DB.key);
  assert.match(row, /role="alert"/);
  assert.ok(row.includes('>The download server answered &quot;Service Unavailable&quot;. Try again later.<'));
  // The program's own text only once the user opens the details.
  assert.ok(!row.includes(failure));
  await click(controller, 'row-details', { key: DB.key });
  assert.ok(rowOf(render(controller.state).screen, DB.key).includes(`<div class="row-details">${failure}</div>`));
  assert.match(row, /data-action="retry-install"/);
  // Later models keep it.
  deliver('refreshApplicationsList', MODEL);
  assert.match(rowOf(render(controller.state).screen, DB.key), /role="alert"/);

  win.sent.length = 0;
  await click(controller, 'retry-install', { key: DB.key });
  assert.deepEqual(win.requests(), [{ method: 'installApplication', tool: DB, item: DB.versions[0] }]);
  assert.doesNotMatch(rowOf(render(controller.state).screen, DB.key), /role="alert"/);

  // Failed again at once (the server unreachable): the row shows its work a
  // moment first, then the new failure; dismissed.
  deliver('refreshApplicationsList', withRemote({ ...WORKING_DB, progress: { ...WORKING_DB.progress, progress_id: 'p-10' } }));
  deliver('refreshApplicationsList', MODEL);
  deliver('totalProgress', { type: 'HIDDEN', current: 0, all: 0, error: failure, subprogress: [{ id: 'p-10', type: 'NORMAL', error: failure }] });
  row = rowOf(render(controller.state).screen, DB.key);
  assert.doesNotMatch(row, /role="alert"/);
  assert.match(row, />Working…</);
  clock.advance(MIN_WORK_MS - 1);
  assert.doesNotMatch(rowOf(render(controller.state).screen, DB.key), /role="alert"/);
  clock.advance(1);
  row = rowOf(render(controller.state).screen, DB.key);
  assert.match(row, /role="alert"/);
  await click(controller, 'dismiss-row-error', { key: DB.key });
  row = rowOf(render(controller.state).screen, DB.key);
  assert.doesNotMatch(row, /role="alert"/);
  assert.match(row, />Install</);
});

test('another copy at work shows under the installed tools, not as an available one', async () => {
  const { controller, deliver } = await startedPage();
  const working = { ...IDE_OFFER, progress: { working: true, progress_id: 'p-11', workitem: 'Installing…', cancelable: true } };
  deliver('refreshApplicationsList', { ...MODEL, remote_other: [working] });
  const screen = render(controller.state).screen;
  const installed = screen.slice(0, screen.indexOf('>Available<'));
  assert.match(rowOf(installed, IDE_OFFER.key), />Cancel</);
  assert.equal(rowOf(availableList(screen), IDE_OFFER.key), '');
  await flush();
});

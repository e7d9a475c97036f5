// What the page says when things go wrong: it never stays silent, and never
// reports a failure as a success.
import test from 'node:test';
import assert from 'node:assert/strict';
import { MIN_WORK_MS, MIN_WORK_SEEN_MS } from '../../src/main/resources/ui/js/controller.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { click, fakeClock, flush, MODEL_TEXT, SETTINGS, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const DB = MODEL.remote[0];

function rowOf(html, key) {
  const start = html.indexOf(`data-row="${key}"`);
  if (start < 0) return '';
  const end = html.indexOf('<!--/row-->', start);
  return html.slice(start, end < 0 ? undefined : end);
}

function working(id) {
  return { ...MODEL, remote: [{ ...DB, progress: { working: true, progress_id: id, workitem: 'Installing…', cancelable: true } }, ...MODEL.remote.slice(1)] };
}

// The program answers the install request with "" and shows the install at
// work on its row from the request on: the next model names its progress,
// however soon it fails.
test('an install that fails at once still says why on its row, each time', async () => {
  const reason = 'Could not reach the download server 127.0.0.1:9: connection refused. Check the connection, then try again.';
  for (const id of ['active-progress-4', 'active-progress-5']) {
    const clock = fakeClock();
    const { controller, deliver } = await startedPage({ installApplication: '' }, clock);
    await click(controller, 'primary', { key: DB.key });
    deliver('refreshApplicationsList', working(id));
    deliver('refreshApplicationsList', MODEL);
    deliver('totalProgress', { type: 'HIDDEN', current: 0, all: 0, error: reason, subprogress: [{ id, type: 'INDETERMINATE', error: reason }] });
    clock.advance(MIN_WORK_MS);
    const row = rowOf(render(controller.state).screen, DB.key);
    // The alert names its tool: heard alone, it still says whose install failed.
    assert.ok(row.includes(`role="alert"><span class="sr-only">Demo DB: </span>${reason}<`), row);
    assert.match(row, /data-action="retry-install"/);
    // A plain sentence of the program's own has nothing more to show.
    assert.doesNotMatch(row, /data-action="row-details"/);
  }
});

// A busy machine may paint the row's work only after the failure came and
// the usual hold ended: the work still stands on screen before the failure.
test('an install that fails at once shows its work on screen first, however late the page paints', async () => {
  const reason = 'Could not reach the download server 127.0.0.1:9: connection refused. Check the connection, then try again.';
  const clock = fakeClock();
  const painted = [];
  clock.afterPaint = (run) => painted.push(run);
  const paint = () => painted.splice(0).forEach((run) => run());
  const { controller, deliver } = await startedPage({ installApplication: '' }, clock);
  await click(controller, 'primary', { key: DB.key });
  deliver('refreshApplicationsList', working('p-late'));
  deliver('refreshApplicationsList', MODEL);
  deliver('totalProgress', { type: 'HIDDEN', current: 0, all: 0, error: reason, subprogress: [{ id: 'p-late', type: 'INDETERMINATE', error: reason }] });
  const shows = () => rowOf(render(controller.state).screen, DB.key);
  clock.advance(MIN_WORK_MS * 3);
  assert.doesNotMatch(shows(), /role="alert"/);
  paint();
  clock.advance(MIN_WORK_SEEN_MS - 1);
  assert.doesNotMatch(shows(), /role="alert"/);
  clock.advance(1);
  assert.match(shows(), /role="alert"/);
  assert.match(shows(), /data-action="retry-install"/);
});

test('the second click of a double click on Install never cancels; a click of its own does', async () => {
  const { win, controller, deliver } = await startedPage();
  await click(controller, 'primary', { key: DB.key });
  deliver('refreshApplicationsList', working('p-1'));
  assert.match(rowOf(render(controller.state).screen, DB.key), />Cancel</);
  win.sent.length = 0;
  await click(controller, 'primary', { key: DB.key, clicks: 2 });
  assert.deepEqual(win.requests(), []);
  await click(controller, 'primary', { key: DB.key, clicks: 1 });
  assert.deepEqual(win.requests(), [{ method: 'stopAction', id: 'p-1' }]);
});

test('a download that waits to try again says when, which attempt and why, and offers Cancel', async () => {
  const { controller, deliver } = await startedPage();
  await click(controller, 'primary', { key: DB.key });
  deliver('refreshApplicationsList', working('p-2'));
  const retry = { attempt: 3, attempts: 20, seconds: 7, reason: 'the download server 127.0.0.1:4 closed the connection before the end' };
  deliver('totalProgress', { type: 'NORMAL', current: 0, all: 100, cancelable: true, subprogress: [{ id: 'p-2', name: 'Demo DB 3.0 downloading…', type: 'NORMAL', current: 0, all: 100, time: 0, retry }] });
  let row = rowOf(render(controller.state).screen, DB.key);
  assert.match(row, /<span class="stage">Retrying in 7 s \(attempt 3 of 20\)<\/span>/);
  assert.match(row, /class="row-retry">The download server 127.0.0.1:4 closed the connection before the end.</);
  assert.match(row, />Cancel</);
  // The row's live region says the attempt and why, without the countdown.
  assert.match(row, /role="status" id="work-new-demo-db">Demo DB: The download server 127.0.0.1:4 closed the connection before the end. Retrying, attempt 3 of 20.</);
  // Bytes flow again: an ordinary download.
  deliver('totalProgress', { type: 'NORMAL', current: 50, all: 100, cancelable: true, subprogress: [{ id: 'p-2', name: 'Demo DB 3.0 downloading…', type: 'NORMAL', current: 50, all: 100, time: 2000 }] });
  row = rowOf(render(controller.state).screen, DB.key);
  assert.match(row, /Downloading… · about 2 s left/);
  assert.doesNotMatch(row, /Retrying|row-retry/);
});

test('a failed check for updates says why with a Retry, and a new check clears it', async () => {
  const { win, controller, deliver } = await startedPage();
  await click(controller, 'refresh');
  deliver('onFeedRefreshFailed', { message: 'Could not check for updates: the server answered 503 Service Unavailable' });
  deliver('refreshApplicationsList', MODEL);
  assert.match(render(controller.state).notice, /Could not check for updates: the server answered 503 Service Unavailable/);
  win.sent.length = 0;
  // Retry is the notice's own button; it checks again.
  controller.refresh();
  await flush();
  assert.deepEqual(win.requests(), [{ method: 'updateFeed' }]);
  assert.equal(render(controller.state).notice, '');
  deliver('refreshApplicationsList', MODEL);
  assert.equal(render(controller.state).notice, '');
});

test('clean-up names what goes and that rollback to it ends, and removes nothing until confirmed', async () => {
  const { win, controller, deliver } = await startedPage({ getOldVersions: JSON.stringify(['Demo IDE 2025.3 build 253.4100.12']) });
  await click(controller, 'purge');
  const sheet = render(controller.state).prompt;
  assert.match(sheet, /Remove old versions\?/);
  assert.match(sheet, /rolling back to them will no longer be possible/);
  assert.match(sheet, /<li>Demo IDE 2025.3 build 253.4100.12<\/li>/);
  // The sheet starts on Cancel, which removes nothing.
  assert.match(sheet, /data-action="dismiss" data-arg="purge" data-autofocus/);
  await click(controller, 'dismiss', { arg: 'purge' });
  assert.deepEqual(win.requests(), [{ method: 'getOldVersions' }]);

  await click(controller, 'purge');
  await click(controller, 'purge-confirm');
  assert.deepEqual(win.requests().map((r) => r.method), ['getOldVersions', 'getOldVersions', 'purgeOldVersions']);
  deliver('onOldVersionsRemoved', { builds: ['Demo IDE 2025.3 build 253.4100.12'], freed_bytes: 2867 });
  assert.match(render(controller.state).notice, />Removed 1 old version, freeing 2.8 KB.</);

  // Nothing to remove: said so, and no sheet.
  const empty = await startedPage({ getOldVersions: '[]' });
  await click(empty.controller, 'purge');
  assert.equal(render(empty.controller.state).prompt, '');
  assert.match(render(empty.controller.state).notice, /no old versions to remove/);
});

test('a sign-in the program refuses says why in the account area', async () => {
  const refusal = 'Sign-in was not started: its address http://accounts.example.invalid is not a secure (https) address, so the program does not send your sign-in there.';
  const { controller } = await startedPage({ hvAccountLogin: new Error(refusal) });
  await click(controller, 'screen', { arg: 'settings' });
  // The fixture's settings have an account signed in: sign out first.
  controller.set((s) => ({ ...s, settings: { ...s.settings, halvorn_account: {} } }));
  await click(controller, 'account-login');
  const { screen, notice } = render(controller.state);
  assert.ok(screen.includes(`<p class="error" role="alert">${refusal}</p>`), screen);
  assert.equal(notice, '');
});

test('an install location others could change says why in Settings, and so does a new one the program refuses', async () => {
  const problem = 'The install location /tmp/tools is not safe: other users can write to /tmp/tools. Choose a folder that only you can change.';
  const refused = new Error('The install location /data/tools is not safe: /data/tools belongs to another user (nobody). Choose a folder that only you can change.');
  const { win, controller } = await startedPage({
    getSettings: JSON.stringify({ ...SETTINGS, install_location: '/tmp/tools', install_location_problem: problem }),
    saveInstallLocation: refused,
  });
  await click(controller, 'screen', { arg: 'settings' });
  assert.ok(render(controller.state).screen.includes(`<p class="error" role="alert">${problem}</p>`));
  await click(controller, 'choose-location');
  await click(controller, 'move-location');
  assert.deepEqual(win.requests().filter((r) => r.method === 'saveInstallLocation'), [{ method: 'saveInstallLocation', location: '/data/tools' }]);
  const screen = render(controller.state).screen;
  assert.ok(screen.includes(`<p class="error" role="alert">${refused.message}</p>`), screen);
  assert.equal(render(controller.state).notice, '');
  // Choosing again starts afresh.
  await click(controller, 'choose-location');
  assert.ok(!render(controller.state).screen.includes(refused.message));
});

test('a launch scripts folder others could change says why in Settings', async () => {
  const problem = 'The launch scripts folder /srv/bin is not safe: /srv/bin belongs to another user (nobody). Choose a folder that only you can change.';
  const { controller } = await startedPage({
    getSettings: JSON.stringify({ ...SETTINGS, shell_scripts: { enabled: true, location: '/srv/bin' }, shell_scripts_location_problem: problem }),
  });
  await click(controller, 'screen', { arg: 'settings' });
  const screen = render(controller.state).screen;
  const section = screen.slice(screen.indexOf('<h3>Launch scripts</h3>'), screen.indexOf('<h3>Proxy</h3>'));
  assert.ok(section.includes(`<p class="error" role="alert">${problem}</p>`), section);
  // A folder the program writes to says nothing.
  controller.set((s) => ({ ...s, settings: { ...s.settings, shell_scripts_location_problem: undefined } }));
  assert.ok(!render(controller.state).screen.includes(problem));
});

test('a start the program refuses at once says why on the tool\'s row', async () => {
  const tool = { ...MODEL.local[1], progress: undefined };
  const refused = new Error('The install location /tmp/tools is not safe: other users can write to /tmp/tools. Choose a folder that only you can change.');
  const { win, controller, deliver } = await startedPage({ activateApplication: refused });
  deliver('refreshApplicationsList', { ...MODEL, local: [MODEL.local[0], tool] });
  await click(controller, 'menu', { key: tool.key });
  await click(controller, 'launch', { key: tool.key, arg: 'open-feed-item-1' });
  assert.equal(win.requests().at(-1).method, 'activateApplication');
  const row = rowOf(render(controller.state).screen, tool.key);
  // The alert names its tool, as every row alert does.
  assert.ok(row.includes(`role="alert"><span class="sr-only">My CLI: </span>${refused.message}<`), row);
  assert.equal(render(controller.state).notice, '');
});

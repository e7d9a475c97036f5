import test from 'node:test';
import assert from 'node:assert/strict';
import { REFRESH_STILL_MS } from '../../src/main/resources/ui/js/controller.js';
import { RegionPainter } from '../../src/main/resources/ui/js/regions.js';
import { REGIONS, render } from '../../src/main/resources/ui/js/view.js';
import { click, fakeClock, MODEL_TEXT, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const [IDE, CLI] = MODEL.local;
const DB = MODEL.remote[0];

// A painter over the page's own regions that counts how often each is drawn.
function countingPainter() {
  const drawn = Object.fromEntries(Object.keys(REGIONS).map((name) => [name, 0]));
  const regions = Object.fromEntries(Object.entries(REGIONS).map(([name, draw]) => [name, (state) => {
    drawn[name] += 1;
    return draw(state);
  }]));
  return { painter: new RegionPainter(regions), drawn };
}

// Each step: what the user or the program does, and the regions whose
// markup it changes (as the page then draws them again).
const STEPS = [
  ['a check for updates starts', ({ controller }) => controller.refresh(), ['header']],
  ['the program finds the feed as it was', ({ deliver }) => deliver('refreshApplicationsList', { changes: {} }), ['header']],
  ['a check ends with a list sent whole and the same', ({ controller, deliver }) => {
    controller.refresh();
    deliver('refreshApplicationsList', { changes: { local: [IDE.key, CLI.key] } });
  }, []],
  ['a row changes', ({ deliver }) => deliver('refreshApplicationsList', { changes: { local: [IDE.key, { ...CLI, settings: { ...CLI.settings, custom_name: 'Build box' } }] } }), ['screen']],
  ['a row\'s menu opens', ({ controller }) => click(controller, 'menu', { key: IDE.key }), ['screen']],
  ['a sheet opens from it', ({ controller }) => click(controller, 'uninstall', { key: IDE.key }), ['screen', 'prompt']],
  ['the sheet closes', ({ controller }) => click(controller, 'dismiss', { arg: 'uninstall' }), ['prompt']],
  ['the settings open', ({ controller }) => click(controller, 'screen', { arg: 'settings' }), ['header', 'tabs', 'screen']],
  ['a check fails there', ({ controller, deliver }) => {
    controller.refresh();
    deliver('onFeedRefreshFailed', { message: 'Could not check for updates: the server answered 503.' });
  }, ['notice']],
];

test('each step draws again only the regions whose markup it changes, and each shows what the whole page would', async () => {
  const page = await startedPage();
  const { painter } = countingPainter();
  painter.render(page.controller.state);
  for (const [what, step, regions] of STEPS) {
    await step(page);
    const { parts, changed } = painter.render(page.controller.state);
    assert.deepEqual(changed, regions, what);
    assert.deepEqual(parts, render(page.controller.state), what);
  }
});

test('a check for updates that changes nothing leaves the list undrawn and the model as it was', async () => {
  const { controller, deliver } = await startedPage();
  const { painter, drawn } = countingPainter();
  painter.render(controller.state);
  const before = controller.state;
  controller.refresh();
  painter.render(controller.state);
  assert.equal(controller.state.refreshing, true);
  deliver('refreshApplicationsList', { changes: {} });
  painter.render(controller.state);
  const after = controller.state;
  assert.equal(after.refreshing, false);
  for (const member of ['model', 'workIds', 'rowErrors', 'rowNotes', 'starting', 'rollbacks', 'spoken']) {
    assert.equal(after[member], before[member], member);
  }
  assert.deepEqual(drawn, { header: 3, tabs: 1, notice: 1, screen: 1, prompt: 1 });
});

test('an install answered still ends on the next model, even one that changed nothing', async () => {
  const { controller, deliver } = await startedPage();
  await click(controller, 'primary', { key: DB.key });
  assert.equal(controller.state.starting[DB.key], 'answered');
  deliver('refreshApplicationsList', { changes: {} });
  assert.deepEqual(controller.state.starting, {});
  assert.doesNotMatch(render(controller.state).screen, /Working…/);
});

test('an empty list of available tools says that it loads while a check runs', async () => {
  const { controller, deliver } = await startedPage();
  deliver('refreshApplicationsList', { changes: { remote: [] } });
  const painter = new RegionPainter();
  assert.match(painter.render(controller.state).parts.screen, /No tools are offered right now\./);
  controller.refresh();
  assert.match(painter.render(controller.state).parts.screen, /Loading the tool list…/);
});

// The header's ring while a check runs: 'still', 'turning' or absent.
function ring(state) {
  const spinner = /<span class="spinner( turning)?" role="img" aria-label="Checking for updates">/.exec(render(state).header);
  return spinner ? (spinner[1] ? 'turning' : 'still') : 'absent';
}

test('the header shows a check at once, and its ring turns only once the check takes a while', async () => {
  const clock = fakeClock();
  const { controller, deliver } = await startedPage({}, clock);
  controller.refresh();
  assert.equal(ring(controller.state), 'still');
  clock.advance(REFRESH_STILL_MS);
  assert.equal(ring(controller.state), 'turning');
  deliver('refreshApplicationsList', { changes: {} });
  assert.equal(ring(controller.state), 'absent');

  // A check that ends sooner never turns it, nor does its timer turn the next check's sooner.
  controller.refresh();
  deliver('refreshApplicationsList', { changes: {} });
  clock.advance(REFRESH_STILL_MS / 2);
  controller.refresh();
  clock.advance(REFRESH_STILL_MS / 2);
  assert.equal(ring(controller.state), 'still');
  clock.advance(REFRESH_STILL_MS / 2);
  assert.equal(ring(controller.state), 'turning');
  deliver('onFeedRefreshFailed', { message: 'Could not check for updates.' });
  assert.equal(ring(controller.state), 'absent');
});

const OTHER = MODEL.remote_other[0];
const NEWER_OTHER = { ...OTHER, versions: [{ feed_item: { id: 'demo-ide', version: '2026.3', build: '263.1' } }, ...OTHER.versions] };

// Each step changes what an unchanged row of the model shows (its tool is
// the same object before and after): a row kept from an earlier drawing
// must show what a row drawn anew shows.
const ROW_STEPS = [
  ['a row\'s menu opens', ({ controller }) => click(controller, 'menu', { key: IDE.key })],
  ['its row moves below another, which gives it "Move up"', ({ deliver }) => deliver('refreshApplicationsList', { changes: { local: [CLI.key, IDE.key] } })],
  ['the copy found on this computer goes, which leaves its name alone to it', ({ deliver }) => deliver('refreshApplicationsList', { changes: { manual: [] } })],
  ['its other copy is offered another build', ({ deliver }) => deliver('refreshApplicationsList', { changes: { remote_other: [NEWER_OTHER] } })],
  ['the total progress names the working row\'s stage', ({ deliver }) => deliver('totalProgress', { type: 'NORMAL', fraction: 0.5, subprogress: [{ id: 'p-7', type: 'NORMAL', name: 'Demo CLI unpacking', fraction: 0.5 }] })],
  ['the menu closes', ({ controller }) => click(controller, 'menu', { key: IDE.key })],
  ['an install is asked for', ({ controller }) => click(controller, 'primary', { key: DB.key })],
];

test('a row kept from an earlier drawing shows what the row drawn anew shows', async () => {
  const page = await startedPage();
  const painter = new RegionPainter();
  let before = painter.render(page.controller.state).parts.screen;
  for (const [what, step] of ROW_STEPS) {
    await step(page);
    const { parts } = painter.render(page.controller.state);
    assert.notEqual(parts.screen, before, `${what}: the list changed`);
    // A copy of the state holds no row drawn before.
    assert.equal(parts.screen, render(structuredClone(page.controller.state)).screen, what);
    before = parts.screen;
  }
});

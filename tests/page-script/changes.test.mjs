import test from 'node:test';
import assert from 'node:assert/strict';
import { changedModel } from '../../src/main/resources/ui/js/store.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { MODEL_TEXT, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const [IDE, CLI] = MODEL.local;
const RENAMED_CLI = { ...CLI, settings: { ...CLI.settings, custom_name: 'Build box' } };

// Each row: a change as the program sends it after the whole list, and the
// model the page then holds (null: the change is not for the list it holds).
const CASES = [
  ['nothing changed', {}, MODEL],
  ['one row changed, the other held by its key', { local: [IDE.key, RENAMED_CLI] }, { ...MODEL, local: [IDE, RENAMED_CLI] }],
  ['rows moved', { local: [CLI.key, IDE.key] }, { ...MODEL, local: [CLI, IDE] }],
  ['a row went', { local: [CLI.key] }, { ...MODEL, local: [CLI] }],
  ['a list emptied', { remote: [] }, { ...MODEL, remote: [] }],
  ['a member changed', { default_updates: { count: 3 } }, { ...MODEL, default_updates: { count: 3 } }],
  // A row moves between lists whole: keys name rows of the same list only.
  ['a key of another list', { remote: [IDE.key] }, null],
  ['a key the page does not hold', { local: [IDE.key, 'local-demo-gone-ch-0'] }, null],
];

test('a change of the list applies to the list the page holds', () => {
  for (const [what, changes, expected] of CASES) {
    assert.deepEqual(changedModel(MODEL, changes), expected, what);
  }
});

test('a row the change holds by its key stays the very row the page holds', () => {
  const next = changedModel(MODEL, { local: [IDE.key, RENAMED_CLI] });
  assert.equal(next.local[0], MODEL.local[0]);
  assert.equal(next.remote, MODEL.remote);
});

test('the page shows what changed and ends its check for updates', async () => {
  const { controller, deliver } = await startedPage();
  controller.refresh();
  assert.equal(controller.state.refreshing, true);
  deliver('refreshApplicationsList', { changes: { local: [IDE.key, RENAMED_CLI] } });
  assert.equal(controller.state.refreshing, false);
  assert.deepEqual(controller.state.model.local, [IDE, RENAMED_CLI]);
  assert.match(render(controller.state).screen, /Build box/);
  // A check that changed nothing still ends.
  controller.refresh();
  deliver('refreshApplicationsList', { changes: {} });
  assert.equal(controller.state.refreshing, false);
});

test('a change the page cannot apply leaves its list as it was', async () => {
  const { controller, deliver } = await startedPage();
  deliver('refreshApplicationsList', { changes: { local: ['local-demo-gone-ch-0'] } });
  assert.deepEqual(controller.state.model.local, MODEL.local);
});

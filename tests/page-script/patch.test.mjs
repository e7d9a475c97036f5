import test from 'node:test';
import assert from 'node:assert/strict';
import { changedRows, splitRows } from '../../src/main/resources/ui/js/patch.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { MODEL_TEXT, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const CLI = MODEL.local[1];

test('a progress tick of one tool changes that row only', async () => {
  const { controller, deliver } = await startedPage();
  const tick = (current) => deliver('totalProgress', {
    type: 'NORMAL', current, all: 100, time: 5000, cancelable: true,
    subprogress: [{ id: CLI.progress.progress_id, name: 'Downloading…', type: 'NORMAL', current, all: 100, time: 5000, error: '' }],
  });
  tick(10);
  const before = render(controller.state).screen;
  tick(60);
  const after = render(controller.state).screen;
  const changes = changedRows(before, after);
  assert.equal(changes.length, 1);
  assert.match(changes[0].html, new RegExp(`data-row="${CLI.key}"`));
  assert.match(changes[0].html, /value="60"/);
  assert.equal(splitRows(after).rows.length, MODEL.local.length + MODEL.manual.length + MODEL.remote.length);
});

test('a row with its menu open is one row; any change outside the rows replaces the whole region', async () => {
  const { controller } = await startedPage();
  const before = render(controller.state).screen;
  controller.toggleMenu(CLI.key);
  const open = render(controller.state).screen;
  assert.deepEqual(changedRows(before, open).map((c) => c.index), [1]);
  const { rows } = splitRows(open);
  assert.match(rows[1], /role="menu"/);
  assert.equal(changedRows(open, open.replace('>Available<', '>Offered<')), null);
  assert.equal(changedRows(open, open.replace(rows[0], '')), null);
});

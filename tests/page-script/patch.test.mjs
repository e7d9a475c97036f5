import test from 'node:test';
import assert from 'node:assert/strict';
import { changedRows, drawnApart, markedRow, RegionMarkup, sameMarkup } from '../../src/main/resources/ui/js/patch.js';
import { RegionPainter } from '../../src/main/resources/ui/js/regions.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { MODEL_TEXT, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const CLI = MODEL.local[1];

// The screen's markup as the page draws it, its rows apart.
const screenOf = (painter, controller) => painter.render(controller.state).markups.screen;

test('a progress tick of one tool changes that row only', async () => {
  const { controller, deliver } = await startedPage();
  const painter = new RegionPainter();
  const tick = (current) => deliver('totalProgress', {
    type: 'NORMAL', current, all: 100, time: 5000, cancelable: true,
    subprogress: [{ id: CLI.progress.progress_id, name: 'Downloading…', type: 'NORMAL', current, all: 100, time: 5000, error: '' }],
  });
  tick(10);
  const before = screenOf(painter, controller);
  tick(60);
  const after = screenOf(painter, controller);
  const changes = changedRows(before, after);
  assert.equal(changes.length, 1);
  assert.match(changes[0].html, new RegExp(`data-row="${CLI.key}"`));
  assert.match(changes[0].html, /value="60"/);
  assert.equal(after.rows.length, MODEL.local.length + MODEL.manual.length + MODEL.remote.length);
  // The rows put back in their places are the whole screen.
  assert.equal(after.html, render(controller.state).screen);
});

test('a row with its menu open is one row; any change outside the rows replaces the whole region', async () => {
  const { controller } = await startedPage();
  const painter = new RegionPainter();
  const before = screenOf(painter, controller);
  controller.toggleMenu(CLI.key);
  const open = screenOf(painter, controller);
  assert.deepEqual(changedRows(before, open).map((c) => c.index), [1]);
  assert.match(open.rows[1], /role="menu"/);
  assert.equal(changedRows(open, new RegionMarkup(open.skeleton.replace('>Available<', '>Offered<'), open.rows)), null);
  assert.equal(changedRows(open, new RegionMarkup(open.skeleton, open.rows.slice(1))), null);
});

test('rows drawn apart go back in their places, also inside other drawn-apart markup', () => {
  const row = (text) => markedRow(`<li class="row" data-row="${text}">${text}</li><!--/row-->`);
  const inner = drawnApart(() => `<ul>${row('b')}</ul>`);
  const outer = drawnApart(() => `<ul>${row('a')}</ul><p>$1 $&</p>${inner.html}<ul>${row('c')}</ul>`);
  assert.equal(outer.rows.length, 2);
  const whole = (text) => `<li class="row" data-row="${text}">${text}</li><!--/row-->`;
  assert.equal(outer.html, `<ul>${whole('a')}</ul><p>$1 $&</p><ul>${whole('b')}</ul><ul>${whole('c')}</ul>`);
  assert.ok(sameMarkup(outer, drawnApart(() => `<ul>${row('a')}</ul><p>$1 $&</p>${inner.html}<ul>${row('c')}</ul>`)));
  assert.ok(!sameMarkup(outer, drawnApart(() => `<ul>${row('a')}</ul><p>$1 $&</p>${inner.html}<ul>${row('d')}</ul>`)));
});

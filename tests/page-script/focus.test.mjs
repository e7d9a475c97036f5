import test from 'node:test';
import assert from 'node:assert/strict';
import { nextInCycle, SHEET_CONTROLS } from '../../src/main/resources/ui/js/focus.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { click, MODEL_TEXT, SETTINGS, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const IDE_KEY = MODEL.local[0].key;
const DB = MODEL.remote[0];

// The tags of a sheet's markup that the sheet's Tab selector takes, in order.
function tabStops(html) {
  const kinds = SHEET_CONTROLS.split(',').map((s) => s.trim().match(/^\w+/)[0]);
  return [...html.matchAll(/<(a|button|input|select|textarea|iframe)\b[^>]*>/g)]
    .map((m) => m[0])
    .filter((tag) => kinds.includes(tag.match(/^<(\w+)/)[1]) && !/\sdisabled\b/.test(tag) && !/type="hidden"/.test(tag))
    .filter((tag) => !tag.startsWith('<a') || /\shref=/.test(tag));
}

// Each row: how the sheet is opened, and the number of controls Tab must reach.
const SHEETS = [
  ['privacy consent', async () => startedPage({ getSettings: JSON.stringify({ ...SETTINGS, privacy_policy: {} }) }), 4],
  ['agreement', async () => { const page = await startedPage(); page.deliver('askToAcceptLicenseAgreement', { tool: DB, item: DB.stable }); return page; }, 3],
  ['uninstall', async () => { const page = await startedPage(); await click(page.controller, 'menu', { key: IDE_KEY }); await click(page.controller, 'uninstall', { key: IDE_KEY }); return page; }, 2],
  ['rollback', async () => { const page = await startedPage(); await click(page.controller, 'menu', { key: IDE_KEY }); await click(page.controller, 'rollback', { key: IDE_KEY }); return page; }, 2],
  ['proxy sign-in', async () => { const page = await startedPage(); page.controller.askProxyCredentials(); return page; }, 5],
];

for (const [name, open, count] of SHEETS) {
  test(`Tab and Shift+Tab cycle through every control of the ${name} sheet`, async () => {
    const { controller } = await open();
    const stops = tabStops(render(controller.state).prompt);
    assert.equal(stops.length, count, stops.join('\n'));
    for (const backwards of [false, true]) {
      for (const start of stops) {
        const seen = [];
        let at = start;
        for (let i = 0; i < stops.length; i++) {
          at = nextInCycle(stops, at, backwards);
          seen.push(at);
        }
        assert.equal(at, start, 'a full round ends where it started');
        assert.deepEqual([...seen].sort(), [...stops].sort(), 'every control is reached once per round');
      }
    }
  });
}

test('focus found outside the controls restarts at the end Tab moves from', () => {
  assert.equal(nextInCycle(['a', 'b', 'c'], 'gone', false), 'a');
  assert.equal(nextInCycle(['a', 'b', 'c'], 'gone', true), 'c');
  assert.equal(nextInCycle(['a', 'b', 'c'], 'c', false), 'a');
  assert.equal(nextInCycle(['a', 'b', 'c'], 'a', true), 'c');
  assert.equal(nextInCycle([], 'a', false), null);
});

test('the uninstall sheet starts on Cancel, not on the destructive button', async () => {
  const { controller } = await startedPage();
  await click(controller, 'menu', { key: IDE_KEY });
  await click(controller, 'uninstall', { key: IDE_KEY });
  const stops = tabStops(render(controller.state).prompt);
  assert.deepEqual(stops.filter((tag) => /\sdata-autofocus\b/.test(tag)).map((tag) => tag.match(/data-action="([^"]*)"/)[1]), ['dismiss']);
});

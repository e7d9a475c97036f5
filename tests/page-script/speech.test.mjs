// What the live regions say about running work: the tool, its stage, its
// share and time left, in place, a new stage or attempt at once, a new
// share at most every few seconds, never a countdown; the header says the
// total where the rows do not say it already.
import test from 'node:test';
import assert from 'node:assert/strict';
import { SPEECH_INTERVAL_MS } from '../../src/main/resources/ui/js/speech.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { fakeClock, flush, MODEL_TEXT, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const DB = MODEL.remote[0];
const IDLE = { ...MODEL, local: [MODEL.local[0], { ...MODEL.local[1], progress: undefined }] };
const WORKING = { ...IDLE, remote: [{ ...DB, progress: { working: true, progress_id: 'p-1', workitem: 'Downloading…', cancelable: true } }] };

function total(action) {
  return { type: 'NORMAL', current: action.current ?? 0, all: action.all ?? 100, time: action.time ?? 0, cancelable: true, subprogress: [{ id: 'p-1', type: 'NORMAL', all: 100, ...action }] };
}

function said(controller) {
  const html = render(controller.state);
  const row = /id="work-new-demo-db">([^<]*)</.exec(html.screen)?.[1] ?? null;
  const header = /id="total-status"[^>]*>([^<]*)</.exec(html.header)?.[1] ?? null;
  return { row, header };
}

test('a working row says its tool, stage, share and time left, at most every few seconds, and the header says nothing more', async () => {
  const clock = fakeClock();
  const { controller, deliver } = await startedPage({}, clock);
  deliver('refreshApplicationsList', WORKING);
  assert.deepEqual(said(controller), { row: 'Demo DB: Downloading', header: '' });
  deliver('totalProgress', total({ name: 'Demo DB 3.0 downloading…', current: 10, time: 50000 }));
  // The row's stage was said already: its share waits.
  assert.deepEqual(said(controller), { row: 'Demo DB: Downloading', header: '' });
  // Each tick a second later: nothing new to say yet.
  for (const current of [20, 30, 40]) {
    clock.advance(1000);
    deliver('totalProgress', total({ name: 'Demo DB 3.0 downloading…', current, time: 40000 }));
    assert.deepEqual(said(controller), { row: 'Demo DB: Downloading', header: '' }, `${current}`);
  }
  clock.advance(SPEECH_INTERVAL_MS - 3000);
  deliver('totalProgress', total({ name: 'Demo DB 3.0 downloading…', current: 50, time: 30000 }));
  assert.deepEqual(said(controller), { row: 'Demo DB: Downloading, 50 %, about 30 s left', header: '' });
  // A new stage is said at once.
  clock.advance(1000);
  deliver('totalProgress', total({ name: 'Demo DB 3.0 unpacking…', current: 60, time: 20000 }));
  assert.equal(said(controller).row, 'Demo DB: Unpacking, 60 %, about 20 s left');
  // Nothing runs: the row says nothing, the header's region stays, empty.
  deliver('totalProgress', { type: 'HIDDEN', current: 0, all: 0 });
  deliver('refreshApplicationsList', IDLE);
  assert.deepEqual(said(controller), { row: null, header: '' });
});

test('the header says the total where it adds to the rows: several tools at work, or a tool at work off the list', async () => {
  const both = { ...WORKING, local: MODEL.local };
  const cases = [
    ['two tools at work', both, 'tools', { row: 'Demo DB: Downloading', header: 'My CLI, Demo DB: 10 %, about 50 s left' }],
    ['one tool at work, the settings shown', WORKING, 'settings', { row: null, header: 'Demo DB: 10 %, about 50 s left' }],
  ];
  for (const [name, model, screen, expected] of cases) {
    const { controller, deliver } = await startedPage({}, fakeClock());
    deliver('refreshApplicationsList', model);
    controller.showScreen(screen);
    deliver('totalProgress', total({ name: 'Demo DB 3.0 downloading…', current: 10, time: 50000 }));
    assert.deepEqual(said(controller), expected, name);
  }
});

test('a retry is said once per attempt, with why, and never as a countdown', async () => {
  const clock = fakeClock();
  const { controller, deliver } = await startedPage({}, clock);
  deliver('refreshApplicationsList', WORKING);
  const reason = 'the download server closed the connection';
  const expected = (attempt) => `Demo DB: The download server closed the connection. Retrying, attempt ${attempt} of 20.`;
  for (const [seconds, attempt] of [[22, 4], [21, 4], [20, 4], [30, 5], [29, 5]]) {
    clock.advance(1000);
    deliver('totalProgress', total({ name: 'Demo DB 3.0 downloading…', retry: { attempt, attempts: 20, seconds, reason } }));
    assert.equal(said(controller).row, expected(attempt), `${seconds} s, attempt ${attempt}`);
    assert.match(render(controller.state).screen, new RegExp(`Retrying in ${seconds} s \\(attempt ${attempt} of 20\\)`));
  }
});

// The engine hands a screen reader nothing of the live regions: each paint
// hands the program what they say that is new, which the window says.
test('the program is handed each new text of the live regions once, and a failed hand-over changes nothing', async () => {
  const { win, controller } = await startedPage({ announce: new Error('no window') });
  const announced = () => win.requests().filter((r) => r.method === 'announce').map((r) => r.text);
  const steps = [
    // [texts at a paint, what is handed over]
    [['Demo DB: Downloading', ''], ['Demo DB: Downloading']],
    // The same texts again (a tick, or an alert drawn anew): nothing.
    [['Demo DB: Downloading', ''], []],
    [['Demo DB: Downloading, 50 %', 'Demo DB: 50 %, about 30 s left'], ['Demo DB: Downloading, 50 %', 'Demo DB: 50 %, about 30 s left']],
    // Two regions saying the same: once.
    [['Demo DB: Could not reach the server.', 'Demo DB: Could not reach the server.'], ['Demo DB: Could not reach the server.']],
    [[], []],
    // Said again after it was gone.
    [['Demo DB: Could not reach the server.'], ['Demo DB: Could not reach the server.']],
  ];
  for (const [texts, expected] of steps) {
    win.sent.length = 0;
    controller.announce(texts);
    await flush();
    assert.deepEqual(announced(), expected, JSON.stringify(texts));
  }
  assert.equal(controller.state.notice, null);
});

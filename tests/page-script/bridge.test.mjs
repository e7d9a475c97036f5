import test from 'node:test';
import assert from 'node:assert/strict';
import { installBridge, parseAnswer } from '../../src/main/resources/ui/js/bridge.js';
import { Controller } from '../../src/main/resources/ui/js/controller.js';
import { METHODS } from '../../src/main/resources/ui/js/api.js';
import { fakeWindow, flush } from './fakeWindow.mjs';

test('"apiReady" is sent once per load, after window.api exists', async () => {
  const win = fakeWindow();
  const controller = new Controller(installBridge(win));
  await controller.start();
  controller.bridge.ready();
  assert.equal(win.sent.filter((r) => r === 'apiReady').length, 1);
  assert.equal(win.sent[0], 'apiReady');
  assert.equal(typeof win.apiAtReady?.signal, 'function');
  assert.equal(typeof win.apiAtReady?.callbacks?.refreshApplicationsList, 'function');
});

test('a request is the compact JSON of "method" and its members', async () => {
  const win = fakeWindow({ getSettings: '{\n  "autostart": true\n}' });
  const bridge = installBridge(win);
  const answer = await bridge.call('renameApplication', { tool: { key: 'k' }, name: 'x' });
  assert.equal(answer, '');
  assert.equal(win.sent[0], '{"method":"renameApplication","tool":{"key":"k"},"name":"x"}');
  assert.deepEqual(await bridge.call('getSettings'), { autostart: true });
});

test('answers parse as JSON when they can, else stay text; failures reject with the text', async () => {
  assert.deepEqual(parseAnswer('{"a":1}'), { a: 1 });
  assert.equal(parseAnswer('Files'), 'Files');
  assert.equal(parseAnswer(''), '');
  const win = fakeWindow({ updateFeed: new Error("API method 'updateFeed' not found") });
  const bridge = installBridge(win);
  await assert.rejects(bridge.call('updateFeed'), { message: "API method 'updateFeed' not found", code: 3 });
});

test('without cefQuery (not the main frame) requests fail and nothing is reported ready', async () => {
  const win = {};
  const bridge = installBridge(win);
  assert.equal(bridge.ready(), false);
  await assert.rejects(bridge.call('config'));
});

test('signal calls the callback registered for the name and drops unknown events', () => {
  const win = fakeWindow();
  const bridge = installBridge(win);
  const seen = [];
  bridge.on('totalProgress', (o) => seen.push(o));
  win.api.signal({ signal: 'totalProgress', type: 'NORMAL' });
  win.api.signal({ signal: 'noSuchEvent' });
  win.api.signal(undefined);
  assert.deepEqual(seen, [{ signal: 'totalProgress', type: 'NORMAL' }]);
});

test('the page knows the fifty-odd methods of the dispatcher and the folder chooser', () => {
  const names = Object.keys(METHODS).filter((m) => m !== 'selectDirectoryDialog');
  assert.equal(names.length, 54);
});

test('a failed request shows a notice instead of being lost', async () => {
  const win = fakeWindow({ updateFeed: new Error('boom') });
  const controller = new Controller(installBridge(win));
  controller.refresh();
  await flush();
  assert.match(controller.state.notice.text, /boom/);
});

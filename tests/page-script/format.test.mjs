import test from 'node:test';
import assert from 'node:assert/strict';
import { formatSize, hotkeyText, iconSource, plainError, progressFraction, retryText, sentence } from '../../src/main/resources/ui/js/format.js';
import { primaryAction } from '../../src/main/resources/ui/js/tools.js';

test('hotkey text: Win, Ctrl, Alt and Shift in this order, then one key', () => {
  const cases = [
    [{ ctrlKey: true, shiftKey: true, code: 'KeyK', key: 'K' }, 'Ctrl+Shift+K'],
    [{ metaKey: true, altKey: true, ctrlKey: true, shiftKey: true, code: 'Digit5', key: '%' }, 'Win+Ctrl+Alt+Shift+5'],
    [{ altKey: true, code: 'F5', key: 'F5' }, 'Alt+F5'],
    [{ ctrlKey: true, code: 'Space', key: ' ' }, 'Ctrl+Space'],
    [{ ctrlKey: true, code: 'Slash', key: '/' }, 'Ctrl+/'],
    [{ ctrlKey: true, code: 'KeyA', key: 'a' }, 'Ctrl+A'],
    // A modifier alone, or keys the text form cannot carry, give nothing.
    [{ ctrlKey: true, code: 'ControlLeft', key: 'Control' }, ''],
    [{ ctrlKey: true, code: 'Equal', key: '+' }, ''],
    [{ ctrlKey: true, code: 'Comma', key: ',' }, ''],
    [{ ctrlKey: true, code: 'ArrowLeft', key: 'ArrowLeft' }, ''],
  ];
  for (const [event, text] of cases) assert.equal(hotkeyText(event), text, JSON.stringify(event));
});

test('sizes read as a person says them', () => {
  assert.equal(formatSize(512 * 1024 * 1024), '512 MB');
  assert.equal(formatSize(1536), '1.5 KB');
  assert.equal(formatSize(900), '900 B');
  assert.equal(formatSize(0), '');
  assert.equal(formatSize('x'), '');
});

test('icons: the model\'s ids always, raw data images only where allowed, nothing else', () => {
  assert.equal(iconSource('qrc://icon/ab'), 'qrc://icon/ab');
  assert.equal(iconSource('data:image/png;base64,AA'), '');
  assert.equal(iconSource('data:image/png;base64,AA', { allowData: true }), 'data:image/png;base64,AA');
  for (const bad of ['https://x/a.png', '//x/a.png', 'data:text/html,<b>', 'javascript:alert(1)', 'qrc://ui/index.html', 42]) {
    assert.equal(iconSource(bad, { allowData: true }), '', String(bad));
  }
});

test('progress fraction', () => {
  assert.equal(progressFraction({ current: 1, all: 4 }), 0.25);
  assert.equal(progressFraction({ current: 5, all: 4 }), 1);
  assert.equal(progressFraction({ current: 1, all: 0 }), null);
  assert.equal(progressFraction({ type: 'INDETERMINATE', current: 1, all: 4 }), null);
});

test('one primary action per tool', () => {
  const open = { key: 'open-feed-item-0', feed_item: {} };
  const cases = [
    [{ isInstalled: true, progress: { working: true, cancelable: true } }, 'cancel'],
    [{ isInstalled: true, progress: { working: true, cancelable: false } }, 'working'],
    [{ isInstalled: false }, 'install'],
    [{ isInstalled: true, default_update: {}, default_open_item: open }, 'update'],
    [{ isInstalled: true, isDetected: true, default_update: {} }, 'reinstall'],
    [{ isInstalled: true, default_open_item: open }, 'launch'],
    [{ isInstalled: true, open_items: [open, { ...open, key: 'open-feed-item-1' }] }, 'choose'],
    [{ isInstalled: true, open_items: [open, { ...open, key: 'open-feed-item-1', is_private_open_item: true }] }, 'launch'],
    [{ isInstalled: true }, 'none'],
  ];
  for (const [tool, kind] of cases) assert.equal(primaryAction(tool).kind, kind, JSON.stringify(tool));
});

test('each kind of failure in one plain sentence, the program\'s text when unknown', () => {
  const cases = [
    ['Download failed. Download error: Error transferring http://h/p - server replied: Service Unavailable', 'The download server answered "Service Unavailable". Try again later.'],
    ['Download failed. Download error: File size exceeds limit 1003 bytes', 'The package was larger than announced, so it was not installed. Try again later.'],
    ['Download failed. Verification error: Wrong checksum for /tmp/x expect aa got bb', 'The download was damaged (its checksum did not match). Try again.'],
    ['Download failed. Verification error: Downloaded file size mismatch. Expected: 2 actual: 1', 'The download was damaged (its checksum did not match). Try again.'],
    ['Download failed. Download error: Unable to write to disk: No space left on device', 'There is not enough free disk space. Free some space, then try again.'],
    ['Failed to extract package. Refused to extract /tmp/p: it unpacks to 2 MB (2000000 bytes), more than the 4 KB free in /x', 'There is not enough free disk space. Free some space, then try again.'],
    ['Failed to extract package. Refused to extract /tmp/p: the member \'../x\' leaves the target', 'The package holds files it may not unpack, so it was not installed.'],
    ['Download failed. Download error: Connection timeout', 'The download server stopped answering. Check the connection, then try again.'],
    ['Download failed. Download error: Connection refused', 'Could not reach the download server (connection refused). Check the connection, then try again.'],
    ['Download failed. Download error: Connection closed', 'The download server broke off the download. Try again.'],
    ['Download failed. Could not open temporary file: no such folder', 'Could not download the package. Try again later.'],
    ['Failed to extract package. tar: short read', 'Could not unpack the package. Try again.'],
    ['Failed to prepare Directory. Unable to create version folder: /x', 'Could not prepare the install folder. Check that it can be written.'],
    ['Could not reach the download server 127.0.0.1:9: connection refused. Check the connection, then try again.',
      'Could not reach the download server 127.0.0.1:9: connection refused. Check the connection, then try again.'],
  ];
  for (const [text, words] of cases) assert.equal(plainError(text), words, text);
});

test('a download waiting to try again says when, which attempt and why', () => {
  assert.equal(retryText({ attempt: 3, attempts: 20, seconds: 7 }), 'Retrying in 7 s (attempt 3 of 20)');
  assert.equal(retryText({ attempt: 20, attempts: 20, seconds: 0 }), 'Retrying now (attempt 20 of 20)');
  assert.equal(sentence('the download server 127.0.0.1:4 closed the connection before the end'), 'The download server 127.0.0.1:4 closed the connection before the end.');
});

test('a path wraps only after its separators, never inside a name', async () => {
  const { pathText } = await import('../../src/main/resources/ui/js/view.js');
  assert.equal(pathText('~/apps/ch-0'), '<span class="path-name">~</span>/<wbr><span class="path-name">apps</span>/<wbr><span class="path-name">ch-0</span>');
  assert.equal(pathText('/a&b'), '<span class="path-name"></span>/<wbr><span class="path-name">a&amp;b</span>');
});

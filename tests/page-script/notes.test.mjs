// Notes that say something is done end: after a few seconds, at the user's
// next action or at another screen; and they show where the thing was done
// (the list), never above the settings.
import test from 'node:test';
import assert from 'node:assert/strict';
import { NOTE_MS } from '../../src/main/resources/ui/js/controller.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { click, fakeClock, MODEL_TEXT, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const IDE = MODEL.local[0];
const REMOVED = { builds: ['Demo IDE 2025.3 build 253.4100.12'], freed_bytes: 2867 };
const OLDER = { ...IDE, default_update: undefined, instant_rollback: undefined, feed_item: { ...IDE.feed_item, version: '2025.3', build: '253.1' } };

// Shows "Rolled back to 2025.3" on the IDE's row.
async function rolledBack(page) {
  await click(page.controller, 'menu', { key: IDE.key });
  await click(page.controller, 'rollback', { key: IDE.key });
  await click(page.controller, 'rollback-confirm', { key: IDE.key });
  page.deliver('refreshApplicationsList', { ...MODEL, local: [{ ...IDE, progress: { working: true, progress_id: 'p-r', workitem: 'Rollback…' } }, MODEL.local[1]] });
  page.deliver('refreshApplicationsList', { ...MODEL, local: [OLDER, MODEL.local[1]] });
}

// Each row: how the note comes, and what the page holds to show of it.
const NOTES = [
  ['the clean-up\'s outcome', (page) => page.deliver('onOldVersionsRemoved', REMOVED), (page) => page.controller.state.notice?.text ?? '', /Removed 1 old version, freeing 2.8 KB./],
  ['a rollback\'s note on its row', rolledBack, (page) => JSON.stringify(page.controller.state.rowNotes), /Rolled back to 2025\.3/],
];

// Each row: what ends the note.
const ENDINGS = [
  ['a few seconds', async (page, clock) => clock.advance(NOTE_MS)],
  ['the next action', async (page) => click(page.controller, 'menu', { key: MODEL.local[1].key })],
  ['another screen', async (page) => click(page.controller, 'screen', { arg: 'projects' })],
  ['the settings from the tray', async (page) => page.deliver('showSettings', {})],
];

for (const [note, show, shownIn, text] of NOTES) {
  for (const [ending, end] of ENDINGS) {
    test(`${note} ends at ${ending}`, async () => {
      const clock = fakeClock();
      const page = await startedPage({}, clock);
      await show(page);
      const { notice, screen } = render(page.controller.state);
      assert.match(notice + screen, text, 'not shown on the list');
      clock.advance(NOTE_MS - 1000);
      assert.match(shownIn(page), text, 'gone too soon');
      await end(page, clock);
      assert.doesNotMatch(shownIn(page), text);
    });
  }
}

test('the clean-up\'s outcome never shows above the settings', async () => {
  const clock = fakeClock();
  const { controller, deliver } = await startedPage({}, clock);
  await click(controller, 'screen', { arg: 'settings' });
  deliver('onOldVersionsRemoved', REMOVED);
  assert.equal(render(controller.state).notice, '');
  // An error still shows wherever the user is.
  deliver('onFeedRefreshFailed', { message: 'Could not check for updates.' });
  assert.match(render(controller.state).notice, /Could not check for updates\./);
});

import test from 'node:test';
import assert from 'node:assert/strict';
import { runIntent } from '../../src/main/resources/ui/js/intents.js';
import { shortcutIntent } from '../../src/main/resources/ui/js/shortcuts.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { actionsIn, click, flush, MODEL_TEXT, startedPage } from './harness.mjs';

const MODEL = JSON.parse(MODEL_TEXT);
const IDLE_CLI = { ...MODEL.local[1], progress: undefined };
const IDLE_MODEL = { ...MODEL, local: [MODEL.local[0], IDLE_CLI] };

test('the tray menu\'s keys are the window\'s too; other combinations are left alone', () => {
  const cases = [
    [{ key: 'r', ctrlKey: true }, 'refresh'],
    [{ key: 'R', ctrlKey: true }, 'refresh'],
    [{ key: ',', ctrlKey: true }, 'open-settings'],
    [{ key: 'q', ctrlKey: true }, 'quit'],
    [{ key: 'r' }, null],
    [{ key: 'q', ctrlKey: true, shiftKey: true }, null],
    [{ key: 'r', ctrlKey: true, altKey: true }, null],
    [{ key: 'q', metaKey: true }, null],
    [{ key: 'x', ctrlKey: true }, null],
  ];
  for (const [event, intent] of cases) assert.equal(shortcutIntent(event), intent, JSON.stringify(event));
});

test('each key sends what its tray command does', async () => {
  for (const [intent, expected, screen] of [['refresh', [{ method: 'updateFeed' }], 'tools'], ['open-settings', [], 'settings'], ['quit', [{ method: 'quitApplication' }], 'tools']]) {
    const { win, controller } = await startedPage();
    runIntent(controller, intent);
    await flush();
    assert.deepEqual(win.requests().filter((r) => r.method !== 'telvexEvent'), expected, intent);
    assert.equal(controller.state.screen, screen, intent);
  }
});

// Every item of every row menu, the tools' and the projects', closes its
// menu when chosen: nothing is left open with the focus elsewhere.
test('every action of a row menu closes the menu', async () => {
  const probe = await startedPage();
  probe.deliver('refreshApplicationsList', IDLE_MODEL);
  const menus = [];
  for (const screen of ['tools', 'projects']) {
    probe.controller.showScreen(screen);
    for (const { key } of actionsIn(render(probe.controller.state).screen).filter((a) => a.action === 'menu')) {
      probe.controller.toggleMenu(key);
      const menu = /<ul class="menu"[\s\S]*?<\/ul>/.exec(render(probe.controller.state).screen)[0];
      for (const item of actionsIn(menu)) menus.push({ screen, ...item });
      probe.controller.closeMenu();
    }
  }
  assert.ok(menus.length > 20, `${menus.length} menu items`);
  for (const item of menus) {
    const { controller, deliver } = await startedPage();
    deliver('refreshApplicationsList', IDLE_MODEL);
    controller.showScreen(item.screen);
    await click(controller, 'menu', { key: item.key });
    await click(controller, item.action, { key: item.key, arg: item.arg });
    assert.equal(controller.state.menuKey, null, `${item.action} ${item.key} ${item.arg ?? ''}`);
  }
});

// Drives the page like a user, without a DOM: renders the markup, finds the
// element that carries an action and runs what a click on it runs.
import { readFileSync } from 'node:fs';
import { installBridge } from '../../src/main/resources/ui/js/bridge.js';
import { Controller } from '../../src/main/resources/ui/js/controller.js';
import { runIntent } from '../../src/main/resources/ui/js/intents.js';
import { render } from '../../src/main/resources/ui/js/view.js';
import { deliver, fakeWindow, flush } from './fakeWindow.mjs';

export const MODEL_TEXT = readFileSync(new URL('./fixtures/model.json', import.meta.url), 'utf8');

export const SETTINGS = {
  autostart: true,
  privacy_policy: { eua_accepted_version: '1.0' },
  update: { install_automatically: true, filter: { quality_filter: { order_value: 10000 } } },
  tools: { update_all_automatically: false },
  shell_scripts: { enabled: false },
  proxy: { enabled: true, host: 'proxy.local', port: 3128, auth: { username: 'me' } },
  halvorn_account: { active: 'u1', accounts: [{ sub: 'u1', email: 'a@example.invalid' }, { sub: 'u2', email: 'b@example.invalid' }] },
  defaults: { install_location: '~/.local/share/ambrel', shell_scripts_default_location: '/home/u/bin' },
};

export const SELF_UPDATE = {
  updateAvailable: true,
  latestVersion: '2.0.1',
  current_version: '1.9.0',
  whats_new: { html: '<p>Faster</p>' },
  compatibility_issues: [],
  filter_options: { quality: { levels: [{ name: 'Beta', order_value: 500 }, { name: 'Release', order_value: 10000 }] } },
  updateRunning: false,
};

// A clock the test moves: now() and later(run, ms) as the controller takes them.
export function fakeClock(start = 100000) {
  const timers = [];
  const clock = {
    time: start,
    now: () => clock.time,
    later: (run, ms) => { timers.push({ at: clock.time + ms, run }); },
    advance(ms) {
      clock.time += ms;
      for (const timer of timers.filter((t) => t.at <= clock.time && !t.done)) {
        timer.done = true;
        timer.run();
      }
    },
  };
  return clock;
}

export async function startedPage(answers = {}, clock = undefined) {
  const win = fakeWindow({
    config: JSON.stringify({ os: 'linux', custom_name_max_length: 90, global_hotkey_available: true }),
    getSettings: JSON.stringify(SETTINGS),
    getApplicationStatuses: MODEL_TEXT,
    getSelfUpdateStatus: JSON.stringify(SELF_UPDATE),
    getFileManagerName: 'Files',
    getHomeFolder: '/home/u',
    selectDirectoryDialog: '/data/tools',
    readClipboard: '  /mnt/fast/tools \n',
    getOldVersions: JSON.stringify(['Demo IDE 2025.3 build 253.4100.12']),
    ...answers,
  });
  const controller = new Controller(installBridge(win), undefined, clock);
  await controller.start();
  win.sent.length = 0;
  return { win, controller, deliver: (name, data) => deliver(win, name, data) };
}

function attribute(tag, name) {
  const m = new RegExp(`\\s${name}="([^"]*)"`).exec(tag);
  return m ? m[1].replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&') : undefined;
}

// Every element with a data-action in the markup: {action, key, arg, tag}.
export function actionsIn(html) {
  const found = [];
  for (const m of html.matchAll(/<(button|input|select)\b[^>]*data-action="[^"]*"[^>]*>/g)) {
    const tag = m[0];
    found.push({ action: attribute(tag, 'data-action'), key: attribute(tag, 'data-key'), arg: attribute(tag, 'data-arg'), tag });
  }
  return found;
}

export function markup(controller) {
  return Object.values(render(controller.state)).join('\n');
}

// Clicks the element with this action (and key/arg when given); fails when the page shows none.
export async function click(controller, action, { key, arg, ...extra } = {}) {
  const target = actionsIn(markup(controller)).find(
    (a) => a.action === action && (key === undefined || a.key === key) && (arg === undefined || a.arg === arg),
  );
  if (!target) throw new Error(`The page shows no "${action}" for ${key ?? ''} ${arg ?? ''}`);
  if (/\sdisabled\b/.test(target.tag)) throw new Error(`"${action}" is disabled`);
  runIntent(controller, action, { key: target.key, arg: target.arg, ...extra });
  await flush();
}

export { flush };

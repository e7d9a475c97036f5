import test from 'node:test';
import assert from 'node:assert/strict';
import { render } from '../../src/main/resources/ui/js/view.js';
import { click, MODEL_TEXT, SELF_UPDATE, SETTINGS, startedPage } from './harness.mjs';

// The small texts a user reads: who asks for proxy credentials, whole
// sentences, a choice of one shown as text, and a word for each click that
// could not do what it says.

const MODEL = JSON.parse(MODEL_TEXT);
const IDE = MODEL.local[0];
const CLI = MODEL.local[1];

function text(html) {
  return html.replace(/<[^>]*>/g, '').replace(/&quot;/g, '"').replace(/&amp;/g, '&').replace(/\s+/g, ' ');
}

test('the credentials sheet names the proxy that asked, and claims no request when the user opened it', async () => {
  const noProxy = { ...SETTINGS, proxy: { enabled: false } };
  const cases = [
    ['a proxy asked', SETTINGS, (page) => page.deliver('showProxyCredentialsDialog', { settings: noProxy, proxyUrl: 'corp-proxy:8080' }), 'The proxy corp-proxy:8080 asks for a user name and password.'],
    ['opened with no proxy set', noProxy, (page) => click(page.controller, 'proxy-credentials'), 'A proxy that asks for a user name and password gets these.'],
    ['opened with a proxy set', SETTINGS, (page) => click(page.controller, 'proxy-credentials'), 'The proxy proxy.local:3128 gets these when it asks for a user name and password.'],
  ];
  for (const [name, settings, open, expected] of cases) {
    const page = await startedPage({ getSettings: JSON.stringify(settings) });
    await click(page.controller, 'screen', { arg: 'settings' });
    await open(page);
    const sheet = text(render(page.controller.state).prompt);
    assert.ok(sheet.includes(expected), `${name}: ${sheet}`);
  }
});

test('the launch script note reads as two sentences, and names the names in use only while scripts are on', async () => {
  const cases = [
    ['on', true, /Scripts go to ~\/my bin\. Names in use: demo-ide\./],
    ['off', false, /Launch scripts are off in the settings\.\s*$/],
  ];
  for (const [name, enabled, expected] of cases) {
    const scripts = { scriptsSupported: true, scriptsEnabled: enabled, scriptsLocation: '/home/u/my bin', usedNames: { 'demo-ide': 'x' } };
    const { controller, deliver } = await startedPage();
    deliver('refreshApplicationsList', { ...MODEL, local: [IDE, { ...CLI, settings_model: { shell_scripts: scripts } }] });
    await click(controller, 'menu', { key: CLI.key });
    await click(controller, 'tool-settings', { key: CLI.key });
    const note = text(render(controller.state).screen).match(/(Scripts go to|Launch scripts are off)[^]*?\.(?: Names in use: [^.]*\.)?/)?.[0] ?? '';
    assert.match(note, expected, name);
  }
});

test('the header says beside its bar what the work waits for, and offers no Update all while a tool updates', async () => {
  const { controller, deliver } = await startedPage();
  const cases = [
    ['time known', { type: 'NORMAL', current: 1, all: 4, time: 9000 }, 'about 9 s left'],
    ['a download waits to try again', { type: 'NORMAL', current: 1, all: 4, subprogress: [{ id: 'p-7', type: 'NORMAL', retry: { seconds: 5, attempt: 2, attempts: 5 } }] },
      'Retrying…'],
    ['right after a rollback, no time yet', { type: 'INFERIOR', current: 0, all: 0, subprogress: [] }, 'Working…'],
  ];
  for (const [name, total, words] of cases) {
    deliver('totalProgress', total);
    assert.ok(render(controller.state).header.includes(`<span class="eta">${words}</span>`), name);
  }
  // The fixture's CLI updates meanwhile: the count is about to change.
  assert.doesNotMatch(render(controller.state).screen, /data-action="update-all"/);
  deliver('refreshApplicationsList', { ...MODEL, local: [IDE, { ...CLI, progress: undefined }] });
  assert.match(render(controller.state).screen, /1 update available<\/span><button[^>]*data-action="update-all"/);
});

test('a failure note shows a path below the home folder as the settings do, and wraps it only after its separators', async () => {
  const { controller, deliver } = await startedPage();
  deliver('onOpenFailed', { message: 'No program to open folders was found. Open this folder in a file manager yourself: /home/u/.local/share/Halvorn/Ambrel/apps/demo-lite/ch-0' });
  const shown = render(controller.state).notice;
  assert.ok(shown.includes('yourself: <span class="path-name">~/</span><wbr><span class="path-name">.local/</span><wbr>'), shown);
  assert.ok(shown.includes('<span class="path-name">demo-lite/</span><wbr><span class="path-name">ch-0</span>'), shown);
});

test('the program\'s builds are a choice only when there is more than one kind', async () => {
  const one = { ...SELF_UPDATE, filter_options: { quality: { levels: [{ name: 'Release', order_value: 10000 }] } } };
  const single = await startedPage({ getSelfUpdateStatus: JSON.stringify(one) });
  await click(single.controller, 'screen', { arg: 'settings' });
  const shown = render(single.controller.state).screen;
  assert.doesNotMatch(shown, /<select/);
  assert.match(text(shown), /Ambrel builds: Release/);

  const two = await startedPage();
  await click(two.controller, 'screen', { arg: 'settings' });
  assert.match(render(two.controller.state).screen, /<select data-action="set-self-level"><option value="0">Beta<\/option><option value="1" selected>Release<\/option><\/select>/);
});

test('a click the desktop cannot answer says why on the page', async () => {
  const folders = new Error('No program to open folders was found. Open this folder in a file manager yourself: /home/me/.local/share/Halvorn/Ambrel/apps/demo-ide/ch-0');
  const cases = [
    ['show in the file manager', { showDirectory: folders }, [['menu', { key: IDE.key }], ['show-folder', { key: IDE.key }]], folders.message],
    ['edit JVM options', { openUserVmOptionsFile: new Error('No program to open text files was found') }, [['menu', { key: IDE.key }], ['vm-options', { key: IDE.key }]],
      'No program to open text files was found'],
    ['paste a path from an empty clipboard', { readClipboard: '  \n' }, [['screen', { arg: 'settings' }], ['paste-location']], 'Nothing to paste: the clipboard holds no text.'],
  ];
  for (const [name, answers, steps, notice] of cases) {
    const { controller } = await startedPage(answers);
    for (const [action, input] of steps) await click(controller, action, input);
    assert.equal(controller.state.notice?.text, notice, name);
    // A long path wraps after its separators, never inside a name (not at
    // the hyphen of "ch-0"): each name is kept whole.
    const shown = notice.replace(/ (\/\S{40,})$/, (_, path) => ` ${path.split(/(?<=\/)/).map((name) => `<span class="path-name">${name}</span>`).join('<wbr>')}`);
    assert.ok(render(controller.state).notice.includes(`<span>${shown}</span>`), name);
  }
});

test('a sign-in the desktop cannot open says why in the account area, with the address to copy', async () => {
  const none = new Error('No program to open web addresses was found. Copy this address into a web browser: http://127.0.0.1/auth?client_id=ambrel&state=x&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  const { controller } = await startedPage({ hvAccountLogin: none, getSettings: JSON.stringify({ ...SETTINGS, halvorn_account: { accounts: [] } }) });
  await click(controller, 'screen', { arg: 'settings' });
  await click(controller, 'account-login');
  const { screen } = render(controller.state);
  assert.ok(screen.includes('<p class="error" role="alert">No program to open web addresses was found. Copy this address into a web browser: '
    + '<span class="path-name">http://</span><wbr><span class="path-name">127.0.0.1/</span><wbr><span class="path-name">auth?</span><wbr>'
    + '<span class="path-name">client_id=ambrel&amp;</span><wbr><span class="path-name">state=x&amp;</span><wbr>'
    + '<span class="path-name">code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM</span></p>'), screen);
});

test('while the program updates itself the page says so, on every screen, until the update ends', async () => {
  const { controller, deliver } = await startedPage();
  assert.doesNotMatch(render(controller.state).notice, /Updating Ambrel/);
  deliver('onSelfUpdateStatusChange', { ...SELF_UPDATE, updateRunning: true });
  // It says that the window goes away and comes back.
  assert.ok(render(controller.state).notice.includes('<div class="notice info" role="status"><span>Updating Ambrel… It closes and starts again when the update is ready.</span></div>'));
  await click(controller, 'screen', { arg: 'settings' });
  assert.match(render(controller.state).notice, /Updating Ambrel…/);
  deliver('onSelfUpdateStatusChange', { ...SELF_UPDATE, updateRunning: false });
  assert.doesNotMatch(render(controller.state).notice, /Updating Ambrel/);
});

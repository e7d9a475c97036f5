import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = fileURLToPath(new URL('../../src/main/resources/ui/', import.meta.url));

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

// A remote reference: a web scheme anywhere, or "//" where a URL starts.
const REMOTE = [
  /\bhttps?:/i,
  /\b(?:src|href|action|srcset|poster|data|formaction)\s*=\s*["']?\s*\/\//i,
  /url\(\s*["']?\s*\/\//i,
  /@import\s+["']\s*\/\//i,
  /\bimport\b[^;'"]*["']\s*\/\//,
  /\b(?:fetch|open|XMLHttpRequest)\s*\(\s*["'`]\s*\/\//,
];

export function remoteReferences(text) {
  return REMOTE.filter((pattern) => pattern.test(text)).map(String);
}

test('the checks catch each kind of remote reference', () => {
  for (const sample of ['<img src="http://x/a.png">', "@import 'https://x/a.css';", '<script src="//cdn.invalid/a.js">', 'a { background: url(//x/a.png) }', "import x from '//x/m.js';"]) {
    assert.notDeepEqual(remoteReferences(sample), [], sample);
  }
  assert.deepEqual(remoteReferences('// a comment\nconst a = b; // another'), []);
});

test('the page files hold no http:, https: or protocol-relative reference', () => {
  const all = files(UI);
  assert.ok(all.some((f) => f.endsWith('index.html')));
  for (const file of all) {
    assert.deepEqual(remoteReferences(readFileSync(file, 'utf8')), [], file);
  }
});

test('index.html admits only the page scheme and data images', () => {
  const html = readFileSync(join(UI, 'index.html'), 'utf8');
  const m = /<meta http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(html);
  assert.ok(m, 'no content security policy');
  const policy = Object.fromEntries(m[1].split(';').map((d) => d.trim()).filter(Boolean).map((d) => {
    const [name, ...values] = d.split(/\s+/);
    return [name, values];
  }));
  assert.deepEqual(policy['default-src'], ["'self'", 'qrc:', 'x-qrc:']);
  assert.deepEqual(policy['img-src'], ["'self'", 'qrc:', 'x-qrc:', 'data:']);
  for (const [name, values] of Object.entries(policy)) {
    for (const v of values) assert.match(v, /^('self'|'none'|qrc:|x-qrc:|data:)$/, `${name} ${v}`);
    if (name !== 'img-src') assert.ok(!values.includes('data:'), name);
  }
  // Page files load by relative addresses.
  for (const ref of html.matchAll(/(?:src|href)="([^"]+)"/g)) assert.match(ref[1], /^(?:\.\/)?[\w./-]+$/, ref[1]);
});

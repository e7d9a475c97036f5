import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const RESOURCES = fileURLToPath(new URL('../../src/main/resources/', import.meta.url));
const UI = join(RESOURCES, 'ui');

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

test('every page file is in the resource collection under its own relative name', () => {
  const qrc = readFileSync(join(RESOURCES, 'resources.qrc'), 'utf8');
  const served = new Map();
  for (const m of qrc.matchAll(/<file(?:\s+alias="([^"]+)")?>([^<]+)<\/file>/g)) served.set(m[2].trim(), m[1] ?? m[2].trim());
  for (const file of files(UI)) {
    const source = relative(RESOURCES, file);
    assert.equal(served.get(source), relative(UI, file), `${source} is not served as ${relative(UI, file)}`);
  }
});

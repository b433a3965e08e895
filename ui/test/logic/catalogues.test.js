import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { catalogues } from '../../src/lib/catalogues.js';

const backEnd = (code) =>
  JSON.parse(readFileSync(new URL(`../../../locales/${code}.json`, import.meta.url), 'utf8'));

function keys(tree, prefix = '') {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === 'object' ? keys(v, `${prefix}${k}.`) : [`${prefix}${k}`]);
}

test("the page's catalogues are the back end's files, keys in the same order", () => {
  assert.deepEqual(Object.keys(catalogues), ['en', 'ru', 'zh']);
  for (const code of ['en', 'ru', 'zh']) {
    const file = backEnd(code);
    assert.deepEqual(catalogues[code], file, code);
    assert.deepEqual(keys(catalogues[code]), keys(file), code);
    assert.deepEqual(keys(file), keys(backEnd('en')), `${code} has the English key tree`);
  }
});

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';

// Recognised text, server excerpts and device names reach the page: none may become markup.
test('no component renders text as markup', () => {
  const root = new URL('../../src/', import.meta.url);
  const files = readdirSync(root, { recursive: true }).filter((f) => /\.(svelte|js)$/.test(f));
  assert.ok(files.length > 5);
  for (const f of files) {
    const source = readFileSync(new URL(f, root), 'utf8');
    assert.doesNotMatch(source, /\{@html|innerHTML|outerHTML|insertAdjacentHTML|document\.write/, f);
  }
});

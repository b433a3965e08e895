import assert from 'node:assert/strict';
import { test } from 'node:test';
import { catalogues } from '../../src/lib/catalogues.js';
import { formatFixed, formatNumber, lookup, pluralWord, translate } from '../../src/lib/text.js';

const t = (locale, key, values) => translate(catalogues, locale, key, values);
const plural = (locale, key, n) => pluralWord(catalogues, locale, key, n);

test('lookup: only non-empty texts reached through objects count', () => {
  const tree = { a: { b: 'x', empty: '', n: 3 }, top: 'y' };
  const cases = [
    ['a.b', 'x'],
    ['top', 'y'],
    ['a', undefined], // a group
    ['a.empty', undefined],
    ['a.n', undefined],
    ['top.more', undefined], // walking past a text
    ['a.b.', undefined],
    ['', undefined],
    ['constructor', undefined],
    ['a.toString', undefined],
    ['__proto__', undefined],
  ];
  for (const [key, want] of cases) assert.equal(lookup(tree, key), want, key);
});

test('t: current language, then English, then the key', () => {
  const cases = [
    ['en', 'ui.saved', 'Saved'],
    ['ru', 'ui.saved', 'Сохранено'],
    ['zh', 'ui.saved', 'Saved'], // every Chinese text is empty
    ['xx', 'ui.saved', 'Saved'], // an unknown code reads English
    ['ru', 'ui.section', 'ui.section'], // a group
    ['ru', 'no.such.key', 'no.such.key'],
    ['en', 'ui.mic.default_suffix', ' (default)'],
    ['ru', 'ui.google.hint', 'Google: до ~15 с за запись, без ключа; может перестать работать в любой момент. '],
  ];
  for (const [locale, key, want] of cases) assert.equal(t(locale, key), want, `${locale} ${key}`);
});

test('t: placeholders', () => {
  const cases = [
    // [locale, key, values, want]
    ['en', 'ui.check.success', { ms: 120 }, 'Success: 120 ms'],
    ['ru', 'ui.check.success', { ms: 120 }, 'Успех: 120 мс'],
    ['en', 'ui.check.success', {}, 'Success: {ms} ms'], // unknown placeholders are kept
    ['en', 'ui.check.success', undefined, 'Success: {ms} ms'],
    ['en', 'ui.check.success', { other: 1 }, 'Success: {ms} ms'],
    ['en', 'ui.error.save_settings', { error: 'a {error} b' }, 'Failed to save settings: a {error} b'],
    ['en', 'ui.stats.bar_title', { date: '{words}', words: 'x' }, '{words}: x'], // one pass
    ['en', 'ui.error.load_settings', { error: '$& $1 $$' }, 'Failed to load settings: $& $1 $$'],
    ['en', 'ui.stats.bar_title', { date: 0, words: null }, '0: null'],
  ];
  for (const [locale, key, values, want] of cases)
    assert.equal(t(locale, key, values), want, `${key} ${JSON.stringify(values)}`);
});

test('plural: CLDR categories of the current language, English as the fallback', () => {
  const rows = [
    ['ru', [1, 21, 101], 'слово'],
    ['ru', [2, 3, 4, 22], 'слова'],
    ['ru', [0, 5, 11, 12, 13, 14, 25, 111, 112], 'слов'],
    ['en', [1], 'word'],
    ['en', [0, 2, 21], 'words'],
    ['zh', [1, 3], 'words'], // Chinese "other", found in English
  ];
  for (const [locale, counts, want] of rows)
    for (const n of counts) assert.equal(plural(locale, 'tray.words', n), want, `${locale} ${n}`);
  assert.equal(plural('en', 'no.key', 3), 'no.key');
});

test('plural: a missing category falls back to "other", then to English', () => {
  const cats = {
    en: { w: { one: 'E1', other: 'Eo' } },
    ru: { w: { many: 'Rm', other: 'Ro' }, only: { few: '' } },
    zh: {},
  };
  const cases = [
    ['ru', 'w', 5, 'Rm'],
    ['ru', 'w', 1, 'Ro'], // no "one": the Russian "other"
    ['ru', 'only', 1, 'only'],
    ['zh', 'w', 1, 'Eo'], // the category stays Chinese "other"
  ];
  for (const [locale, key, n, want] of cases) assert.equal(pluralWord(cats, locale, key, n), want);
});

test('number formats follow the language', () => {
  const cases = [
    [formatNumber, ['en', 1234567.891], '1,234,567.891'],
    [formatNumber, ['en', 1.23456], '1.235'],
    [formatNumber, ['ru', 1234.5], '1\u00a0234,5'],
    [formatNumber, ['zh', 1234.5], '1,234.5'],
    [formatFixed, ['en', 2], '2.0'],
    [formatFixed, ['en', 2.25, 2], '2.25'],
    [formatFixed, ['ru', 2.26, 1], '2,3'],
    [formatFixed, ['ru', 12345, 0], '12\u00a0345'],
    [formatNumber, ['not a tag!', 1000], '1,000'],
  ];
  for (const [fn, args, want] of cases) assert.equal(fn(...args), want, `${fn.name} ${args}`);
});

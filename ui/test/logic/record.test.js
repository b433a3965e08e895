import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_SETTINGS, recordFromReply } from '../../src/lib/record.js';

const KEYS = ['provider', 'endpoint', 'token', 'model', 'language', 'hotkey', 'insertDelayMs',
  'autostart', 'theme', 'inputDevice', 'typingSpeedWpm', 'statsEnabled', 'locale'];

test('defaults in record order', () => {
  assert.deepEqual(Object.keys(DEFAULT_SETTINGS), KEYS);
});

test('a reply becomes the record, in record order', () => {
  const reply = { locale: 'ru', provider: 'qwen', endpoint: 'https://x', token: 't', model: 'm',
    language: 'de', hotkey: 'Ctrl+F5', insertDelayMs: 0, autostart: true, theme: 'dark',
    inputDevice: 'Mic', typingSpeedWpm: 70, statsEnabled: false, extra: 1 };
  const record = recordFromReply(reply);
  assert.deepEqual(Object.keys(record), KEYS);
  for (const k of KEYS) assert.equal(record[k], reply[k], k);
});

test('five fields take their defaults when absent or null; the others keep what they had', () => {
  const before = { ...DEFAULT_SETTINGS, model: 'edited' };
  const record = recordFromReply({ provider: 'google', theme: null, statsEnabled: null, endpoint: null }, before);
  assert.equal(record.theme, 'system');
  assert.equal(record.statsEnabled, true);
  assert.equal(record.locale, 'auto');
  assert.equal(record.typingSpeedWpm, 40);
  assert.equal(record.inputDevice, '');
  assert.equal(record.provider, 'google');
  assert.equal(record.endpoint, null); // taken as it came
  assert.equal(record.model, 'edited');
  assert.equal(Object.keys(record).length, 13);
});

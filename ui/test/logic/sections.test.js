import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { catalogues } from '../../src/lib/catalogues.js';
import {
  DASHSCOPE_ENDPOINT, OPENAI_ENDPOINT, advancedWanted, switchProvider, testLine,
} from '../../src/lib/connect.js';
import {
  comboText, hotkeyChips, hotkeyLabel, keyName, recordedKey, recordingStep, startsRecording,
} from '../../src/lib/hotkey.js';
import { hotkeyRefusal, tokenRefusal } from '../../src/lib/refusal.js';
import { GIB, MIB, formatSize, percent, speedText, transferred } from '../../src/lib/model.js';
import { audioMinutes, chartBars, dayOfMonth, formatMinutes } from '../../src/lib/stats.js';
import { formatFixed, formatNumber, translate } from '../../src/lib/text.js';

// The page's text lookup for one language, as the components get it.
const textIn = (locale) => ({
  t: (key, values) => translate(catalogues, locale, key, values),
  formatNumber: (n) => formatNumber(locale, n),
  formatFixed: (n, digits = 1) => formatFixed(locale, n, digits),
});
const en = textIn('en');
const ru = textIn('ru');

describe('switchProvider', () => {
  const Q = 'qwen-audio-3.0-asr-flash';
  // [from, to, endpoint, model, endpoint after, model after]
  const rows = [
    ['openai', 'qwen', '', 'whisper-1', DASHSCOPE_ENDPOINT, Q],
    ['openai', 'qwen', OPENAI_ENDPOINT, '', DASHSCOPE_ENDPOINT, Q],
    ['openai', 'qwen', 'http://my/v1', 'large-v3', 'http://my/v1', 'large-v3'],
    ['openai', 'qwen', '', '  whisper-1 ', DASHSCOPE_ENDPOINT, Q],
    ['qwen', 'openai', DASHSCOPE_ENDPOINT, Q, '', 'whisper-1'],
    ['qwen', 'openai', '', '', '', 'whisper-1'],
    ['qwen', 'openai', 'http://typed', 'typed', 'http://typed', 'typed'],
    ['qwen', 'google', DASHSCOPE_ENDPOINT, Q, '', ''],
    ['openai', 'google', OPENAI_ENDPOINT, 'whisper-1', '', ''],
    ['openai', 'local', '', 'whisper-1', '', ''],
    ['local', 'openai', '', '', '', 'whisper-1'],
    ['google', 'local', 'http://typed', 'typed', 'http://typed', 'typed'],
    // Blank fields end up empty, not kept with their spaces.
    ['openai', 'google', '   ', ' ', '', ''],
    // An empty endpoint is never replaced by the OpenAI address.
    ['google', 'openai', '', '', '', 'whisper-1'],
  ];
  for (const [from, to, endpoint, model, endpointAfter, modelAfter] of rows) {
    test(`${from} → ${to} with "${endpoint}" and "${model}"`, () => {
      const record = { provider: from, endpoint, model };
      switchProvider(record, to);
      assert.deepEqual(record, { provider: to, endpoint: endpointAfter, model: modelAfter });
    });
  }

  test('openai → local → openai with presets ends empty with whisper-1', () => {
    const record = { provider: 'openai', endpoint: '', model: 'whisper-1' };
    switchProvider(record, 'local');
    switchProvider(record, 'openai');
    assert.deepEqual(record, { provider: 'openai', endpoint: '', model: 'whisper-1' });
  });

  test('choosing the selected card changes nothing', () => {
    const record = { provider: 'qwen', endpoint: '', model: '' };
    switchProvider(record, 'qwen');
    assert.deepEqual(record, { provider: 'qwen', endpoint: '', model: '' });
  });
});

test('advanced group condition', () => {
  const base = { provider: 'openai', endpoint: '', token: '', model: 'whisper-1' };
  // [record changes, loaded, endpoint error, wanted]
  const rows = [
    [{}, false, '', true],
    [{}, true, '', false],
    [{}, true, 'ui.validation.endpoint_url', true],
    [{ token: '  ' }, true, '', false],
    [{ token: 'sk-1' }, true, '', true],
    [{ endpoint: ` ${OPENAI_ENDPOINT} ` }, true, '', false],
    [{ endpoint: 'http://my/v1' }, true, '', true],
    [{ model: '' }, true, '', false],
    [{ model: 'large-v3' }, true, '', true],
    [{ provider: 'qwen', endpoint: DASHSCOPE_ENDPOINT, model: 'qwen-audio-3.0-asr-flash' }, true, '', false],
    [{ provider: 'qwen', endpoint: OPENAI_ENDPOINT, model: '' }, true, '', true],
    [{ provider: 'qwen', model: 'whisper-1' }, true, '', true],
    [{ provider: 'google', model: '' }, true, '', false],
    [{ provider: 'google', model: 'x' }, true, '', true],
    [{ provider: 'local', endpoint: 'x', model: 'y' }, true, '', false],
    [{ provider: 'dashscope', endpoint: 'x' }, true, '', false],
  ];
  for (const [changes, loaded, error, wanted] of rows)
    assert.equal(advancedWanted({ ...base, ...changes }, loaded, error), wanted, JSON.stringify([changes, loaded, error]));
});

test('connection test line and tooltip', () => {
  const rows = [
    [{ ok: true, text: '', latencyMs: 1234, error: null }, en, '✓ Success: 1,234 ms', 'Success: 1,234 ms'],
    [{ ok: true, text: 'hello', latencyMs: 5, error: null }, en, '✓ Success: 5 ms, hello', 'Success: 5 ms, «hello»'],
    [{ ok: false, text: null, latencyMs: 0, error: 'Invalid endpoint address' }, en,
      '✗ Invalid endpoint address', 'Invalid endpoint address'],
    [{ ok: false, text: null, latencyMs: 0, error: null }, en, '✗ ', ''],
  ];
  for (const [result, text, line, tooltip] of rows)
    assert.deepEqual(testLine(result, text), { line, tooltip });
  // Grouped as the language groups it.
  assert.match(testLine({ ok: true, text: null, latencyMs: 1234 }, ru).line, /^✓ .*1\s234/u);
});

test('keyName', () => {
  const rows = [
    [' ', 'Space'], ['Enter', 'Enter'], ['Tab', 'Tab'], ['Backspace', 'Backspace'],
    ['Delete', 'Delete'], ['Escape', 'Esc'], ['ArrowUp', 'Up'], ['ArrowDown', 'Down'],
    ['ArrowLeft', 'Left'], ['ArrowRight', 'Right'], ['Home', 'Home'], ['PageDown', 'PageDown'],
    ['F1', 'F1'], ['f12', 'F12'], ['F99', 'F99'], ['F100', null], ['a', 'A'], ['!', '!'],
    ['ß', 'SS'], ['Meta', null], ['Super', null], ['Dead', null], ['', null], ['😀', null],
  ];
  for (const [key, name] of rows) assert.equal(keyName(key), name, JSON.stringify(key));
});

test('the key a key-down records, on any layout', () => {
  // [layout, code, key value, Shift held, recorded key name]: the character when the hotkey
  // grammar takes it, else the physical key for letters and digits, else nothing.
  const rows = [
    ['us', 'KeyD', 'd', false, 'D'],
    ['us', 'KeyD', 'D', true, 'D'],
    ['ru', 'KeyD', 'в', false, 'D'],
    ['ru', 'KeyD', 'В', true, 'D'],
    ['ru', 'KeyQ', 'й', false, 'Q'],
    ['ru', 'Digit1', '1', false, '1'],
    ['ru', 'Digit3', '№', true, '3'],
    ['ru', 'Comma', 'б', false, null],
    ['us', 'Digit1', '!', true, '1'],
    ['us', 'Digit0', ')', true, '0'],
    ['us', 'Minus', '-', false, '-'],
    ['us', 'Minus', '_', true, null],
    ['us', 'Slash', '/', false, '/'],
    ['us', 'Backquote', '`', false, '`'],
    ['us', 'Space', ' ', false, 'Space'],
    ['us', 'Tab', 'Tab', false, 'Tab'],
    ['us', 'F5', 'F5', false, 'F5'],
    ['us', 'F24', 'F24', false, 'F24'],
    ['us', 'F25', 'F25', false, null],
    ['us', 'ArrowUp', 'ArrowUp', true, 'Up'],
    // German: the letter typed wins over the place (Z sits where US keys have Y); ü and ß
    // sit on punctuation keys and are not letters of the grammar.
    ['de', 'KeyY', 'z', false, 'Z'],
    ['de', 'BracketLeft', 'ü', false, null],
    ['de', 'BracketLeft', 'Ü', true, null],
    ['de', 'Minus', 'ß', false, null],
    // French: the digit row types symbols without Shift.
    ['fr', 'Digit1', '&', false, '1'],
    ['fr', 'Digit2', 'é', false, '2'],
    ['fr', 'KeyQ', 'a', false, 'A'],
    ['us', 'Quote', 'Dead', false, null],
    ['us', 'KeyA', 'Unidentified', false, 'A'],
    ['us', '', 'Unidentified', false, null],
  ];
  for (const [layout, code, key, shiftKey, name] of rows)
    assert.equal(recordedKey({ code, key, shiftKey }), name, `${layout} ${code} ${JSON.stringify(key)}`);
});

test('Enter and Space start recording, once per press', () => {
  const rows = [
    [{ key: 'Enter' }, true], [{ key: ' ' }, true], [{ key: 'Enter', repeat: true }, false],
    [{ key: ' ', repeat: true }, false], [{ key: 'a' }, false], [{ key: 'Tab' }, false],
  ];
  for (const [event, starts] of rows) assert.equal(startsRecording(event), starts, JSON.stringify(event));
});

test('a failed save names a refused hotkey only when the back end refused that hotkey', () => {
  const rows = [
    ['Failed to parse hotkey "Ctrl+Alt+В": unknown key "В"', 'Ctrl+Alt+В', true],
    ['Не удалось разобрать хоткей «Ctrl+Alt+В»: unknown key "В"', 'Ctrl+Alt+В', true],
    ['Failed to register hotkey "Ctrl+Alt+G" — the combination is probably taken by another app: taken',
      'Ctrl+Alt+G', true],
    ['Не удалось зарегистрировать хоткей «Ctrl+Alt+G» — вероятно, сочетание занято другим приложением: x',
      'Ctrl+Alt+G', true],
    // Another hotkey named, another failure, or only part of the text.
    ['Failed to parse hotkey "Ctrl+Alt+В": unknown key "В"', 'Ctrl+Alt+D', false],
    ['invalid args `settings` for command `save_settings`: invalid type: null, expected u64', 'Ctrl+Alt+D', false],
    ['Failed to parse hotkey "Ctrl+Alt+В"', 'Ctrl+Alt+В', false],
    ['', '', false],
  ];
  for (const [text, hotkey, refused] of rows) assert.equal(hotkeyRefusal(text, hotkey), refused, text);
});

test('a failed save names a refused token only for the credential store\'s texts', () => {
  const rows = [
    ['The token cannot be kept: no credential store (Secret Service) runs in this session — start one, such as '
      + 'gnome-keyring or KeePassXC, and save again', true],
    ['The credential store did not answer within 1.5 s (it may be waiting for its unlock password, or not '
      + 'responding at all) — the token was not saved; unlock the store, or restart it, and save again', true],
    ['Хранилище паролей не ответило за 90 с (возможно, оно ждёт пароль для разблокировки или не отвечает вовсе) — '
      + 'токен не сохранён; разблокируйте или перезапустите хранилище и сохраните снова', true],
    ['Failed to keep the token in the system credential store: cannot keep the token: denied', true],
    ['Failed to read the token from the system credential store: x', true],
    // Another failure, or only part of a text.
    ['The credential store did not answer within 90 s', false],
    ['Failed to parse hotkey "Ctrl+Alt+В": unknown key "В"', false],
    ['failed to write /data/settings.json: No space left on device', false],
    ['', false],
  ];
  for (const [text, refused] of rows) assert.equal(tokenRefusal(text), refused, text);
});

test('comboText orders the modifiers', () => {
  assert.equal(comboText(new Set(['Shift', 'Ctrl', 'Cmd']), 'Space'), 'Cmd+Ctrl+Shift+Space');
  assert.equal(comboText(['Shift', 'Cmd'], null), 'Cmd+Shift');
  assert.equal(comboText(new Set(['Alt']), 'Up'), 'Alt+Up');
});

test('hotkeyChips', () => {
  // The Super key by its name on this desktop, however the text spells it.
  const rows = [
    ['Cmd+Shift+Space', ['Super', '⇧', '␣ Space']],
    [' ctrl + option + esc ', ['⌃', '⌥', 'esc']],
    ['Super+Escape', ['Super', '⎋']],
    ['Command+Control+Alt+Enter', ['Super', '⌃', '⌥', '⏎']],
    ['Cmd+Up+Down+Left+Right', ['Super', '↑', '↓', '←', '→']],
    ['CommandOrControl+a', ['CommandOrControl', 'A']],
    ['Cmd+Cmd+f5', ['Super', 'Super', 'F5']],
    ['Cmd+', ['Super', '']],
    ['', []],
    ['   ', []],
  ];
  for (const [text, chips] of rows) assert.deepEqual(hotkeyChips(text), chips, text);
});

test('hotkeyLabel names the Super key and keeps the rest', () => {
  const rows = [
    ['Cmd+Shift+Space', 'Super+Shift+Space'],
    [' command + ctrl + f5 ', 'Super+ctrl+f5'],
    ['SUPER+A', 'Super+A'],
    ['CmdOrCtrl+Alt+D', 'CmdOrCtrl+Alt+D'],
    ['', ''],
  ];
  for (const [text, label] of rows) assert.equal(hotkeyLabel(text), label, text);
});

// Wherever a text writes a hotkey, the Super key goes by its name.
test('no text calls the Super key Cmd or ⌘', () => {
  for (const [locale, catalogue] of Object.entries(catalogues)) {
    const walk = (node, path) => {
      if (typeof node === 'string') {
        assert.doesNotMatch(node, /Cmd|Command|⌘/, `${locale}: ${path}`);
        return;
      }
      for (const [k, v] of Object.entries(node ?? {})) walk(v, path ? `${path}.${k}` : k);
    };
    walk(catalogue, '');
  }
  assert.equal(en.t('ui.hotkey.hint', { hotkey: hotkeyLabel('Cmd+Shift+Space') }),
    'Click — set, Backspace — reset to Super+Shift+Space, Esc — cancel.');
  assert.equal(ru.t('ui.validation.hotkey_mods'), 'Добавьте модификаторы, например Super+Shift+Space');
});

test('a key-down while recording', () => {
  const key = (k, mods = {}, code = '') => ({ key: k, code, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods });
  // [event, pending, super held, step]
  const rows = [
    [key('k', { ctrlKey: true, altKey: true }), '', false, { commit: 'Ctrl+Alt+K' }],
    [key('Tab', { ctrlKey: true }), '', false, { commit: 'Ctrl+Tab' }],
    [key('F12', { metaKey: true }), '', false, { commit: 'Cmd+F12' }],
    [key('ArrowUp', { altKey: true, shiftKey: true }), '', false, { commit: 'Alt+Shift+Up' }],
    [key(' ', { shiftKey: true, metaKey: true, ctrlKey: true }), '', false, { commit: 'Cmd+Ctrl+Shift+Space' }],
    [key('!', { shiftKey: true, ctrlKey: true }, 'Digit1'), '', false, { commit: 'Ctrl+Shift+1' }],
    [key('в', { ctrlKey: true, altKey: true }, 'KeyD'), '', false, { commit: 'Ctrl+Alt+D' }],
    // A key no hotkey can carry is refused: the modifiers stay pending, nothing is committed.
    [key('ü', { ctrlKey: true }, 'BracketLeft'), '', false, { pending: 'Ctrl', unnamed: true }],
    [key('Dead', { altKey: true }, 'Quote'), 'Alt', false, { pending: 'Alt', unnamed: true }],
    [key('GroupNext', { altKey: true, shiftKey: true }, 'ShiftLeft'), 'Alt', false, { pending: 'Alt+Shift' }],
    [key('a'), 'Cmd+Shift', false, { pending: '' }],
    [key('Shift', { shiftKey: true }), '', true, { pending: 'Cmd+Shift' }],
    [key('Control', { ctrlKey: true }), '', false, { pending: 'Ctrl' }],
    // WebKitGTK: the Super key itself, and a key with Super held, never set metaKey.
    [key('Super', {}, 'OSLeft'), '', true, { pending: 'Cmd' }],
    [key(' ', { shiftKey: true }), 'Cmd+Shift', true, { commit: 'Cmd+Shift+Space' }],
    [key('Escape', { ctrlKey: true }), 'Ctrl', false, { cancel: true }],
    [key('Backspace', { ctrlKey: true }), 'Ctrl', false, { commit: 'Cmd+Shift+Space' }],
    [key('Enter', { ctrlKey: true }), 'Ctrl', false, { commit: 'Ctrl' }],
    [key('Enter'), '', false, { cancel: true }],
  ];
  for (const [event, pending, superHeld, step] of rows)
    assert.deepEqual(recordingStep(event, pending, superHeld), step, JSON.stringify(event));
});

test('formatSize', () => {
  const rows = [
    [640 * MIB, en, '640 MB'],
    [GIB - 1, en, '1,024 MB'],
    [GIB, en, '1.00 GB'],
    [1.5 * GIB, en, '1.50 GB'],
    [1.5 * GIB, ru, '1,50 ГБ'],
    [0, en, '0 MB'],
  ];
  for (const [bytes, text, shown] of rows) assert.equal(formatSize(bytes, text), shown);
});

test('download figures', () => {
  // [received, total, percentage]
  const rows = [[0, 0, 0], [5, 0, 0], [1, 3, 33], [2, 3, 66], [3, 3, 100], [7, 3, 100], [0, 10, 0]];
  for (const [received, total, pct] of rows) assert.equal(percent(received, total), pct, `${received}/${total}`);
  const status = { state: 'downloading', receivedBytes: 10, totalBytes: 100 };
  assert.deepEqual(transferred(status, null), { received: 10, total: 100 });
  assert.deepEqual(transferred(status, { receivedBytes: 50, totalBytes: 200, speedBps: 0 }), { received: 50, total: 200 });
  assert.deepEqual(transferred(null, null), { received: 0, total: 0 });
  assert.equal(speedText(null, en), '');
  assert.equal(speedText({ speedBps: 1.5 * MIB }, en), '1.5 MB/s');
  assert.equal(speedText({ speedBps: 0 }, en), '0.0 MB/s');
});

test('formatMinutes', () => {
  const rows = [
    [0, en, '0 min'], [59, en, '59 min'], [60, en, '1 h'], [61, en, '1 h 1 min'],
    [125, en, '2 h 5 min'], [1500 * 60, en, '1,500 h'], [61, ru, '1 ч 1 мин'],
  ];
  for (const [m, text, shown] of rows) assert.equal(formatMinutes(m, text), shown, String(m));
});

describe('chart geometry', () => {
  const days = (words) => words.map((w, i) => ({ date: `2026-03-${String(i + 1).padStart(2, '0')}`, words: w }));

  test('fourteen empty days draw bars 2 high, left edges 20 apart from 3', () => {
    const bars = chartBars(days(Array(14).fill(0)));
    assert.equal(bars.length, 14);
    assert.deepEqual(bars.map((b) => b.x), [3, 23, 43, 63, 83, 103, 123, 143, 163, 183, 203, 223, 243, 263]);
    for (const b of bars) assert.deepEqual([b.height, b.y], [2, 62]);
  });

  test('the best day is 56 high with its top at 8; others in proportion, never under 2', () => {
    const words = [0, 1, 50, 100, 200, 0, 0, 0, 0, 0, 0, 0, 0, 25];
    const bars = chartBars(days(words));
    assert.deepEqual(bars.map((b) => b.height), [2, 2, 14, 28, 56, 2, 2, 2, 2, 2, 2, 2, 2, 7]);
    assert.equal(bars[4].y, 8);
    assert.equal(bars[13].date, '2026-03-14');
    assert.equal(dayOfMonth(bars[0].date), '01');
  });
});

test("today's audio minutes to the nearest tenth", () => {
  const rows = [[29, 0.5], [2, 0], [3, 0.1], [60, 1], [0, 0], [undefined, 0], [3597, 60]];
  for (const [sec, minutes] of rows) assert.equal(audioMinutes(sec), minutes, String(sec));
  assert.equal(formatFixed('en', audioMinutes(2), 1), '0.0');
});

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { STORED, calls, loaded, openPage, until } from './harness.js';
import { oneBrowser, saves, text } from './shared.js';

const DASHSCOPE =
  'https://dashscope-intl.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation';
const OPENAI = { ...STORED, provider: 'openai', endpoint: '', token: '', model: 'whisper-1', language: '',
  hotkey: 'Cmd+Shift+Space', statsEnabled: true, theme: 'system', inputDevice: '' };

const shared = oneBrowser();

const count = async (page, cmd) => (await calls(page, cmd)).length;
// Lets the page's promises run without moving its clock.
const tick = (page) => page.evaluate(() => new Promise((r) => queueMicrotask(r)));
const go = (page, n) => page.click(`.nav-item >> nth=${n}`);
const SECTION = { connect: 0, input: 1, autostart: 2, check: 3, stats: 4 };

async function open(settings, replies = {}, extra = {}) {
  const page = await openPage(shared.browser, { replies: { get_settings: { value: settings }, ...replies }, ...extra });
  await loaded(page);
  return page;
}

describe('connection section', () => {
  test('switching providers fills and clears the presets; placeholders follow', async () => {
    const page = await open(OPENAI);
    // Read in order title, description, badge; laid out with the badge on the title's line.
    const card = await page.locator('.prov-card >> nth=0').evaluate((c) => {
      const parts = [...c.querySelectorAll('span')];
      const top = (cls) => c.querySelector(cls).getBoundingClientRect().top;
      return { order: parts.map((p) => p.className.split(' ')[0]), badgeOnTitleLine: top('.prov-badge') < top('.prov-desc') };
    });
    assert.deepEqual(card, { order: ['prov-title', 'prov-desc', 'prov-badge'], badgeOnTitleLine: true });
    const values = () => page.evaluate(() => ({
      endpoint: document.querySelector('#endpoint').value,
      model: document.querySelector('#model').value,
    }));
    await page.click('.prov-card[data-provider=qwen]');
    assert.deepEqual(await values(), { endpoint: DASHSCOPE, model: 'qwen-audio-3.0-asr-flash' });
    await page.click('.prov-card[data-provider=google]');
    assert.deepEqual(await values(), { endpoint: '', model: '' });
    assert.equal(await page.getAttribute('#endpoint', 'placeholder'), 'not required');
    assert.equal(await page.getAttribute('#token', 'placeholder'), 'not required (no key)');
    assert.match(await text(page, '.google-hint'), /no key.*Language "auto" will actually send en-US\.$/s);
    // The "auto" half only while no language is chosen.
    await page.selectOption('#language', 'de');
    assert.equal(await text(page, '.google-hint'), 'Google: up to ~15 s per recording, no key; it may stop working at any time.');
    await page.selectOption('#language', '');
    assert.match(await text(page, '.google-hint'), /Language "auto" will actually send en-US\.$/);
    await page.click('.prov-card[data-provider=openai]');
    assert.deepEqual(await values(), { endpoint: '', model: 'whisper-1' });
    assert.equal(await page.getAttribute('#endpoint', 'placeholder'), 'https://api.openai.com/v1');
    assert.equal(await page.locator('.prov-card.selected').getAttribute('data-provider'), 'openai');
    await page.click('.prov-card[data-provider=local]');
    assert.equal(await page.locator('#endpoint').count(), 0, 'no connection fields for the local model');
    assert.equal(await page.locator('.model-card').count(), 1);
    await page.clock.runFor(410);
    const sent = await saves(page);
    assert.equal(sent.length, 1, 'the changes went out as one save');
    assert.deepEqual([sent[0].provider, sent[0].endpoint, sent[0].model], ['local', '', '']);
    await page.context().close();
  });

  test('the token is masked until the eye shows it; the state outlives the section', async () => {
    const page = await open({ ...OPENAI, token: 'sk-secret' });
    assert.equal(await page.getAttribute('#token', 'type'), 'password');
    assert.equal(await page.getAttribute('.eye', 'aria-label'), 'Show token');
    await page.click('.eye');
    assert.equal(await page.getAttribute('#token', 'type'), 'text');
    assert.equal(await page.getAttribute('.eye', 'aria-label'), 'Hide token');
    await go(page, SECTION.input);
    await go(page, SECTION.connect);
    assert.equal(await page.getAttribute('#token', 'type'), 'text');
    await page.context().close();
  });

  test('the advanced group opens while loading and when its condition turns true; only the user closes it', async () => {
    const page = await open({ ...OPENAI, token: 'sk-1' });
    const isOpen = () => page.evaluate(() => document.querySelector('details.adv').open);
    // Types into a field whether or not the group shows it.
    const type = (selector, value) => page.evaluate(([s, v]) => {
      const input = document.querySelector(s);
      input.value = v;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }, [selector, value]);
    assert.equal(await isOpen(), true);
    await page.click('details.adv summary');
    assert.equal(await isOpen(), false);
    await go(page, SECTION.stats);
    await go(page, SECTION.connect);
    assert.equal(await isOpen(), false, 'closed by the user, still closed');
    await type('#endpoint', 'not a url');
    assert.equal(await isOpen(), false, 'the condition was already true');
    await type('#endpoint', '');
    await type('#token', '');
    assert.equal(await isOpen(), false);
    await type('#model', 'large-v3');
    assert.equal(await isOpen(), true, 'the condition turned true again');
    await page.context().close();
  });

  test("the connection test's success and failure lines", async () => {
    const page = await open(OPENAI, {}, { hold: ['test_connection'] });
    await page.click('.check');
    assert.equal(await text(page, '.check'), 'Checking…');
    assert.equal(await page.locator('.check').isDisabled(), true);
    await page.evaluate(() => window.__test.release('test_connection',
      { value: { ok: true, text: '', latencyMs: 1234, error: null } }));
    await until(page, () => document.querySelector('.check-line') !== null);
    assert.equal(await text(page, '.check-line.check-ok'), '✓ Success: 1,234 ms');
    assert.equal(await page.locator('.check').isDisabled(), false);
    await page.click('.check');
    assert.equal(await page.locator('.check-line').count(), 0, 'a new test clears the result');
    await page.evaluate(() => window.__test.release('test_connection',
      { value: { ok: true, text: 'hello <b>world</b>', latencyMs: 80, error: null } }));
    await until(page, () => document.querySelector('.check-line') !== null);
    assert.equal(await text(page, '.check-line'), '✓ Success: 80 ms, hello <b>world</b>');
    assert.equal(await page.getAttribute('.check-line', 'title'), 'Success: 80 ms, «hello <b>world</b>»');
    await page.click('.check');
    await page.evaluate(() => window.__test.release('test_connection', { error: 'Command test_connection not found' }));
    await until(page, () => document.querySelector('.check-line') !== null);
    assert.equal(await text(page, '.check-line.check-err'), '✗ Command test_connection not found');
    // The result stays across sections and providers.
    await go(page, SECTION.check);
    await go(page, SECTION.connect);
    await page.click('.prov-card[data-provider=local]');
    assert.equal(await text(page, '.check-line'), '✗ Command test_connection not found');
    await page.context().close();
  });

  test('an unknown stored provider selects no card and shows the OpenAI placeholders', async () => {
    const page = await open({ ...OPENAI, provider: 'dashscope', endpoint: 'ftp://x' });
    assert.equal(await page.locator('.prov-card.selected').count(), 0);
    assert.equal(await page.getAttribute('#endpoint', 'placeholder'), 'https://api.openai.com/v1');
    assert.equal(await text(page, '.endpoint-error'), 'The address must start with http:// or https://');
    await page.context().close();
  });
});

describe('input section', () => {
  const DEVICES = [
    { name: 'Test Mic', isDefault: true, formats: ['f32', 'i16'] },
    { name: '<b>USB</b> Mic', isDefault: false, formats: [] },
  ];

  test('the microphone list: default suffix, tooltip, refresh, missing device and list errors', async () => {
    const page = await open({ ...OPENAI, inputDevice: 'Gone Mic' },
      { list_input_devices: { value: DEVICES } });
    assert.equal(await count(page, 'list_input_devices'), 1, 'fetched once when the page is created');
    await go(page, SECTION.input);
    assert.deepEqual(await page.locator('#mic option').allTextContents(),
      ['System default', 'Test Mic (default)', '<b>USB</b> Mic']);
    assert.equal(await page.getAttribute('#mic', 'title'), 'Test Mic — f32, i16\n<b>USB</b> Mic — ');
    assert.equal(await page.evaluate(() => document.querySelector('#mic').selectedIndex), -1);
    assert.match(await text(page, '.mic-missing'), /^⚠ The selected device is not found/);
    await page.evaluate(() => window.__test.reply('list_input_devices', { error: 'no sound server' }));
    await page.click('.refresh');
    await until(page, () => document.querySelector('.error') !== null);
    assert.equal(await text(page, '.error'), 'Device list unavailable: no sound server');
    assert.equal(await page.locator('.mic-missing').count(), 0);
    assert.equal(await page.locator('#mic option').count(), 3, 'the list keeps what it held');
    await page.evaluate((d) => window.__test.reply('list_input_devices', { value: [...d, { name: 'Gone Mic', isDefault: false, formats: ['i16'] }] }), DEVICES);
    await page.click('.refresh');
    await until(page, () => document.querySelectorAll('#mic option').length === 4);
    assert.equal(await page.evaluate(() => document.querySelector('#mic').value), 'Gone Mic');
    await page.selectOption('#mic', 'Test Mic');
    await page.clock.runFor(410);
    assert.equal((await saves(page)).at(-1).inputDevice, 'Test Mic');
    await page.context().close();
  });

  const chips = (page) => page.locator('.hk .chip').allTextContents();
  const hotkeySaved = async (page) => {
    await page.clock.runFor(410);
    return (await saves(page)).at(-1)?.hotkey;
  };

  test('the hotkey field records, refuses a lone modifier, cancels and restores', async () => {
    const page = await open(OPENAI);
    await page.clock.runFor(410);
    await go(page, SECTION.input);
    // The stored Cmd is the Super key, and the field names it so.
    assert.deepEqual(await chips(page), ['Super', '⇧', '␣ Space']);
    assert.doesNotMatch(await text(page, '.hk'), /⌘|Cmd/);

    await page.click('.hk');
    assert.equal(await text(page, '.hk'), 'Press a combination… (Esc — cancel)');
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await page.keyboard.press('k');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    assert.deepEqual(await chips(page), ['⌃', '⌥', 'K']);
    assert.equal(await hotkeySaved(page), 'Ctrl+Alt+K');

    // A lone modifier stays pending; a plain letter clears it; Esc cancels.
    await page.click('.hk');
    await page.keyboard.down('Shift');
    assert.deepEqual(await chips(page), ['⇧']);
    assert.match(await text(page, '.hk'), /…$/);
    await page.keyboard.up('Shift');
    await page.keyboard.press('a');
    assert.equal(await page.locator('.hk .chip').count(), 0);
    assert.equal(await page.locator('.hk.recording').count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.hk.recording').count(), 0);
    assert.deepEqual(await chips(page), ['⌃', '⌥', 'K']);

    // Clicking elsewhere cancels too.
    await page.click('.hk');
    await page.keyboard.down('Control');
    await page.click('h1');
    await page.keyboard.up('Control');
    assert.deepEqual(await chips(page), ['⌃', '⌥', 'K']);

    // Enter takes what is held: Cmd+Shift fails the check and holds the save back.
    await page.click('.hk');
    await page.keyboard.down('Meta');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Meta');
    assert.deepEqual(await chips(page), ['Super', '⇧']);
    assert.equal(await text(page, '.hotkey-error'), 'Add a regular key, e.g. Space or F12');
    assert.equal(await hotkeySaved(page), 'Ctrl+Alt+K', 'nothing saved while the check fails');

    await page.click('.hk');
    await page.keyboard.down('Control');
    await page.keyboard.press('Backspace');
    await page.keyboard.up('Control');
    assert.equal(await hotkeySaved(page), 'Cmd+Shift+Space');
    assert.equal(await text(page, '.hint'), 'Click — set, Backspace — reset to Super+Shift+Space, Esc — cancel.');
    await page.context().close();
  });

  test('Enter and Space on the focused field start recording, as they press a button', async () => {
    const page = await open(OPENAI);
    await go(page, SECTION.input);
    const recording = () => page.locator('.hk.recording').count();
    // Reached from the keyboard alone: Tab from the refresh button.
    await page.focus('.refresh');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className.includes('hk')), true);
    for (const key of ['Enter', 'Space']) {
      await page.keyboard.press(key);
      assert.equal(await recording(), 1, `${key} starts recording`);
      assert.equal(await text(page, '.hk'), 'Press a combination… (Esc — cancel)');
      await page.keyboard.press('Escape');
      assert.equal(await recording(), 0);
    }
    // A held Enter repeats: the repeat neither ends the recording nor starts it again.
    await page.keyboard.press('Enter');
    await page.evaluate(() => document.querySelector('.hk').dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', repeat: true, bubbles: true, cancelable: true })));
    assert.equal(await recording(), 1);
    await page.keyboard.press('Control+Alt+KeyJ');
    assert.equal(await hotkeySaved(page), 'Ctrl+Alt+J');
    await page.evaluate(() => document.querySelector('.hk').dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', repeat: true, bubbles: true, cancelable: true })));
    assert.equal(await recording(), 0, 'a repeat after the commit starts nothing');
    // The page does not scroll under a Space that starts recording.
    assert.equal(await page.evaluate(() => document.querySelector('.main').scrollTop), 0);
    await page.context().close();
  });

  test('letters and digits record the key pressed, whatever the layout types', async () => {
    const page = await open({ ...OPENAI, hotkey: 'Ctrl+F9' });
    await go(page, SECTION.input);
    // [code, key value as the layout types it, modifiers, recorded]
    const rows = [
      ['KeyD', 'в', { ctrlKey: true, altKey: true }, 'Ctrl+Alt+D'], // Russian
      ['KeyD', 'В', { ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+D'],
      ['Digit1', '!', { ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+1'], // US with Shift
      ['Digit2', 'é', { altKey: true }, 'Alt+2'], // French
      ['KeyY', 'z', { ctrlKey: true }, 'Ctrl+Z'], // German: the letter typed
    ];
    for (const [code, key, mods, recorded] of rows) {
      await page.click('.hk');
      await page.evaluate(([c, k, m]) => document.querySelector('.hk').dispatchEvent(
        new KeyboardEvent('keydown', { key: k, code: c, bubbles: true, cancelable: true, ...m })), [code, key, mods]);
      assert.equal(await hotkeySaved(page), recorded, `${code} typing ${key}`);
    }
    // Ctrl+Shift+1 through the keyboard itself, as Chromium types it on a US layout.
    await page.click('.hk');
    await page.keyboard.press('Control+Shift+Digit1');
    assert.deepEqual(await chips(page), ['⌃', '⇧', '1']);

    // A German ü is no key a hotkey can carry: refused in the field, never the value.
    await page.click('.hk');
    await page.evaluate(() => document.querySelector('.hk').dispatchEvent(new KeyboardEvent('keydown',
      { key: 'ü', code: 'BracketLeft', ctrlKey: true, altKey: true, bubbles: true, cancelable: true })));
    assert.equal(await page.locator('.hk.recording').count(), 1, 'still recording');
    assert.deepEqual(await chips(page), ['⌃', '⌥']);
    assert.equal(await text(page, '.hotkey-error'), 'Add a regular key, e.g. Space or F12');
    await page.keyboard.press('Escape');
    assert.deepEqual(await chips(page), ['⌃', '⇧', '1']);
    assert.equal(await page.locator('.hotkey-error').count(), 0);
    assert.equal(await hotkeySaved(page), 'Ctrl+Shift+1');
    await page.context().close();
  });

  test('Super typed the WebKitGTK way (key "Super", metaKey false) records Cmd', async () => {
    const page = await open({ ...OPENAI, hotkey: 'Ctrl+F9' });
    await go(page, SECTION.input);
    await page.click('.hk');
    await page.evaluate(() => {
      const hk = document.querySelector('.hk');
      const send = (type, key, code, mods = {}) =>
        hk.dispatchEvent(new KeyboardEvent(type, { key, code, bubbles: true, cancelable: true, ...mods }));
      send('keydown', 'Super', 'OSLeft');
      send('keydown', 'Shift', 'ShiftLeft', { shiftKey: true });
    });
    assert.deepEqual(await chips(page), ['Super', '⇧']);
    await page.evaluate(() => {
      const hk = document.querySelector('.hk');
      hk.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', code: 'Space', shiftKey: true, bubbles: true, cancelable: true }));
    });
    assert.equal(await hotkeySaved(page), 'Cmd+Shift+Space');
    // After Super is let go, it is no longer held.
    await page.click('.hk');
    await page.evaluate(() => {
      const hk = document.querySelector('.hk');
      hk.dispatchEvent(new KeyboardEvent('keyup', { key: 'Super', code: 'OSLeft', bubbles: true }));
      hk.dispatchEvent(new KeyboardEvent('keydown', { key: 'F5', code: 'F5', ctrlKey: true, bubbles: true, cancelable: true }));
    });
    assert.equal(await hotkeySaved(page), 'Ctrl+F5');
    await page.context().close();
  });

  test('the autostart switch edits the record', async () => {
    const page = await open({ ...OPENAI, autostart: false });
    await go(page, SECTION.autostart);
    await page.click('[data-switch=autostart]');
    await page.clock.runFor(410);
    assert.equal((await saves(page)).at(-1).autostart, true);
    await page.context().close();
  });
});

describe('dictation test widget', () => {
  const status = (page) => text(page, '.status');
  const stops = (page) => count(page, 'stop_test_dictation');
  const result = (page, seq, fields) => page.evaluate(([s, f]) =>
    window.__test.emit('dictation-test-result', { seq: s, ok: true, text: null, error: null, latencyMs: 1, ...f }), [seq, fields]);

  async function press(page, holdMs) {
    const box = await page.locator('.mic-btn').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await tick(page);
    await page.clock.runFor(holdMs);
    await page.mouse.up();
    await tick(page);
  }

  test('a press held 399 ms keeps recording; 400 ms stops on release', async () => {
    const page = await open(OPENAI, { start_test_dictation: { value: 7 }, stop_test_dictation: { value: null } });
    await go(page, SECTION.check);
    await until(page, () => window.__test.calls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === 'dictation-test-result'));
    await press(page, 399);
    assert.equal(await stops(page), 0);
    assert.equal(await page.getAttribute('.mic-btn', 'aria-pressed'), 'true');
    await page.clock.runFor(1000);
    assert.equal(await status(page), '1.3 s', 'elapsed since the start, in tenths');
    await press(page, 0);
    assert.equal(await stops(page), 1, 'the next press stops; its release does nothing more');
    assert.equal(await status(page), 'Recognizing…');
    assert.equal(await page.locator('.mic-btn').isDisabled(), true);
    await result(page, 7, { text: 'first' });
    await until(page, () => document.querySelector('.bubble') !== null);
    assert.equal(await text(page, '.bubble.ok'), 'first');
    assert.equal(await status(page), 'Hold and speak');

    await press(page, 400);
    assert.equal(await stops(page), 2);
    assert.equal(await text(page, '.bubble.ok'), 'first', 'the earlier result stays while the new test runs');
    await result(page, 7, { ok: false, error: null });
    await until(page, () => document.querySelector('.bubble.err') !== null);
    assert.equal(await text(page, '.bubble.err'), 'Unknown error');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  // Answers the held start_test_dictation with a sequence number.
  const answerStart = async (page, seq) => {
    await page.evaluate((n) => window.__test.release('start_test_dictation', { value: n }), seq);
    await tick(page);
  };

  test('the hold counts from the press, not the start\'s answer; a release before the answer keeps recording', async () => {
    // [the start answers, the button is let go (ms after the press), the release stops]
    for (const [answerAt, releaseAt, stopsOnRelease] of [[300, 450, true], [500, 450, false]]) {
      const page = await open(OPENAI, { stop_test_dictation: { value: null } }, { hold: ['start_test_dictation'] });
      await go(page, SECTION.check);
      const box = await page.locator('.mic-btn').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await tick(page);
      let now = 0;
      for (const [at, step] of [[answerAt, 'answer'], [releaseAt, 'release']].sort((a, b) => a[0] - b[0])) {
        await page.clock.runFor(at - now);
        now = at;
        if (step === 'answer') await answerStart(page, 3);
        else await page.mouse.up();
      }
      await tick(page);
      const row = `answered at ${answerAt} ms, released at ${releaseAt} ms`;
      assert.equal(await stops(page), stopsOnRelease ? 1 : 0, row);
      assert.equal(await page.getAttribute('.mic-btn', 'aria-pressed'), stopsOnRelease ? 'false' : 'true', row);
      await page.context().close();
    }
  });

  test('the elapsed time counts from the start\'s answer, in steps of 100 ms', async () => {
    const page = await open(OPENAI, {}, { hold: ['start_test_dictation'] });
    await go(page, SECTION.check);
    // Held down throughout: the count does not start with the press.
    const box = await page.locator('.mic-btn').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.clock.runFor(300);
    await answerStart(page, 1);
    let now = 0;
    for (const [at, shown] of [[0, '0.0 s'], [99, '0.0 s'], [100, '0.1 s'], [250, '0.2 s'], [1000, '1.0 s']]) {
      await page.clock.runFor(at - now);
      now = at;
      assert.equal(await status(page), shown, `${at} ms after the answer`);
    }
    await page.context().close();
  });

  test('a stale seq is ignored; keyboard and context menu do nothing; failures show', async () => {
    const page = await open(OPENAI, { start_test_dictation: { value: 5 }, stop_test_dictation: { value: null } });
    await go(page, SECTION.check);
    await until(page, () => window.__test.calls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === 'dictation-test-result'));
    await page.focus('.mic-btn');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Space');
    assert.equal(await count(page, 'start_test_dictation'), 0, 'pointer input only');
    const box = await page.locator('.mic-btn').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (const button of ['right', 'middle']) {
      await page.mouse.down({ button });
      await page.mouse.up({ button });
    }
    await tick(page);
    assert.equal(await count(page, 'start_test_dictation'), 0, 'the primary button only');
    const prevented = await page.evaluate(() => !document.querySelector('.mic-btn').dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    assert.equal(prevented, true);

    await press(page, 10);
    await press(page, 10);
    await result(page, 4, { text: 'old' });
    await tick(page);
    assert.equal(await page.locator('.bubble').count(), 0);
    assert.equal(await status(page), 'Recognizing…');
    await result(page, 5, { text: '' });
    await until(page, () => document.querySelector('.bubble') !== null);
    assert.equal(await text(page, '.bubble.ok'), '(empty)');
    // A catalogue text in the bubble follows the language.
    await page.evaluate(() => window.__test.emit('locale-changed', 'ru'));
    await until(page, () => document.documentElement.lang === 'ru');
    assert.notEqual(await text(page, '.bubble.ok'), '(empty)');
    await page.evaluate(() => window.__test.emit('locale-changed', 'en'));
    await until(page, () => document.documentElement.lang === 'en');

    await page.evaluate(() => window.__test.reply('start_test_dictation', { error: 'A dictation is being recorded' }));
    await press(page, 10);
    await until(page, () => document.querySelector('.bubble.err') !== null);
    assert.equal(await text(page, '.bubble.err'), 'A dictation is being recorded');
    assert.equal(await status(page), 'Hold and speak');
    await page.context().close();
  });

  test('a recording the widget leaves behind is discarded, never recognised', async () => {
    const page = await open(OPENAI, { start_test_dictation: { value: 1 }, stop_test_dictation: { value: null } });
    const stopArgs = async () => (await calls(page, 'stop_test_dictation')).map((c) => c.args);
    await go(page, SECTION.check);
    await press(page, 10);
    await go(page, SECTION.stats);
    await until(page, () => window.__test.calls.some((c) => c.cmd === 'stop_test_dictation'));
    assert.deepEqual(await stopArgs(), [{ discard: true }], 'leaving the section');

    // Back again: idle, empty, and a result of any seq is taken. A hidden window drops the
    // recording too and leaves the widget idle.
    await go(page, SECTION.check);
    assert.equal(await status(page), 'Hold and speak');
    await press(page, 10);
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.deepEqual(await stopArgs(), [{ discard: true }, { discard: true }], 'hiding the window');
    assert.equal(await status(page), 'Hold and speak');
    await page.context().close();

    // A start that answers once the widget is gone is stopped the same way.
    const late = await open(OPENAI, { stop_test_dictation: { value: null } }, { hold: ['start_test_dictation'] });
    await go(late, SECTION.check);
    await press(late, 10);
    await go(late, SECTION.input);
    await answerStart(late, 4);
    await until(late, () => window.__test.calls.some((c) => c.cmd === 'stop_test_dictation'));
    assert.deepEqual((await calls(late, 'stop_test_dictation')).map((c) => c.args), [{ discard: true }]);
    await late.context().close();
  });
});

describe('local model card', () => {
  const LOCAL = { ...OPENAI, provider: 'local', model: '' };
  const MIB = 1024 * 1024;

  test('progress events drive the bar and the speed; done refreshes', async () => {
    const page = await open(LOCAL, {
      model_status: { value: { state: 'missing', receivedBytes: 0, totalBytes: 0, sizeOnDisk: 0 } },
      download_model: { value: null },
    });
    await until(page, () => document.querySelector('.model-card[data-state=missing]') !== null);
    assert.equal(await text(page, '.model-card .hint'), '~465 MB to download, ~640 MB on disk');

    await page.evaluate(() => window.__test.reply('model_status',
      { value: { state: 'downloading', receivedBytes: 0, totalBytes: 0, sizeOnDisk: 0 } }));
    await page.click('.mc-btn.download');
    await until(page, () => document.querySelector('.bar') !== null);
    assert.equal(await text(page, '.mc-pct'), '0%');
    await page.evaluate((m) => window.__test.emit('model-download-progress',
      { receivedBytes: 100 * m, totalBytes: 400 * m, speedBps: 1.5 * m }), MIB);
    await until(page, () => document.querySelector('.mc-pct').textContent === '25%');
    assert.equal(await text(page, '.mc-speed'), '1.5 MB/s');
    assert.equal(await page.getAttribute('.bar', 'aria-valuenow'), '25');
    assert.equal(await page.evaluate(() => document.querySelector('.bar-fill').style.width), '25%');
    await page.click('.mc-btn.cancel');
    assert.equal(await count(page, 'cancel_download'), 1);

    await page.evaluate(() => window.__test.reply('model_status',
      { value: { state: 'missing', receivedBytes: 100, totalBytes: 400, sizeOnDisk: 0 } }));
    await page.evaluate(() => window.__test.emit('model-download-done', { ok: false, error: 'Download cancelled' }));
    await until(page, () => document.querySelector('.model-card[data-state=missing]') !== null);
    assert.equal(await text(page, '.mc-error'), 'Download cancelled');
    assert.equal(await count(page, 'model_status'), 3);
    await page.context().close();
  });

  test('delete asks first and only then calls delete_model; a refused download shows', async () => {
    const page = await open(LOCAL, {
      model_status: { value: { state: 'ready', receivedBytes: 0, totalBytes: 0, sizeOnDisk: 640 * MIB } },
      delete_model: { value: null },
    }, { hold: ['download_model'] });
    await until(page, () => document.querySelector('.model-card[data-state=ready]') !== null);
    assert.equal(await text(page, '.on-disk'), '640 MB on disk');
    assert.match(await text(page, '.model-card .head'), /✓ Model is ready/);
    const asked = [];
    let answer = false;
    page.on('dialog', (d) => {
      asked.push([d.type(), d.message()]);
      return answer ? d.accept() : d.dismiss();
    });
    await page.click('.mc-btn.delete');
    await tick(page);
    assert.deepEqual(asked, [['confirm', 'Delete the local model? You can download it again at any time.']]);
    assert.equal(await count(page, 'delete_model'), 0, 'declined: nothing sent');
    answer = true;
    await page.evaluate(() => window.__test.reply('model_status',
      { value: { state: 'missing', receivedBytes: 0, totalBytes: 0, sizeOnDisk: 0 } }));
    await page.click('.mc-btn.delete');
    await until(page, () => document.querySelector('.model-card[data-state=missing]') !== null);
    assert.equal(await count(page, 'delete_model'), 1);
    await page.evaluate(() => window.__test.emit('model-download-progress', { receivedBytes: 1, totalBytes: 2, speedBps: 1 }));
    await tick(page);
    assert.equal(await page.locator('.bar').count(), 0, 'a progress event changes nothing while missing');

    await page.dblclick('.mc-btn.download');
    assert.equal(await count(page, 'download_model'), 1, 'a double click sends one request');
    await page.evaluate(() => window.__test.release('download_model', { error: 'Not enough disk space (1.4 GB needed)' }));
    await until(page, () => document.querySelector('.mc-error') !== null);
    assert.equal(await text(page, '.mc-error'), 'Not enough disk space (1.4 GB needed)');
    await page.context().close();
  });

  test('the attribution link opens through the shell', async () => {
    const page = await open(LOCAL, { model_status: { value: { state: 'extracting', receivedBytes: 0, totalBytes: 0, sizeOnDisk: 0 } } });
    await until(page, () => document.querySelector('.model-card[data-state=extracting]') !== null);
    assert.equal(await text(page, '.extracting'), 'Extracting…');
    await page.click('.attrib');
    const opened = await calls(page, 'plugin:opener|open_url');
    assert.deepEqual(opened.map((c) => c.args.url), ['https://huggingface.co/nvidia/parakeet-tdt-0.6b-v3']);
    assert.equal(new URL(page.url()).pathname, '/');
    await page.context().close();
  });
});

describe('statistics section', () => {
  const day = (i) => `2026-03-${String(i + 1).padStart(2, '0')}`;
  const SUMMARY = {
    today: { words: 1234, chars: 6000, sessions: 3, audioSec: 29 },
    weekWords: 5000,
    lifetime: { words: 98765, chars: 1, sessions: 1, audioSec: 1 },
    streakDays: 3,
    bestDayWords: 2000,
    minutesSavedToday: 125,
    minutesSavedTotal: 60,
    chart: Array.from({ length: 14 }, (_, i) => ({ date: day(i), words: i === 6 ? 2000 : i === 13 ? 21 : 0 })),
  };

  test('the summary, the chart and the today line', async () => {
    const page = await open(OPENAI, { get_stats: { value: SUMMARY } });
    assert.equal(await count(page, 'get_stats'), 0, 'nothing asked before the section is shown');
    await go(page, SECTION.stats);
    await until(page, () => document.querySelector('.hero') !== null);
    assert.equal(await text(page, '.hero-figure'), '≈ 2 h 5 min');
    assert.equal(await text(page, '.hero .total'), 'total ≈ 1 h');
    assert.deepEqual(await page.locator('.counter .figure').allInnerTexts(), ['1,234', '5,000', '98,765', '3 🔥']);
    assert.equal(await text(page, '.record'), 'best: 2,000');
    const bars = await page.locator('.chart rect').evaluateAll((rs) =>
      rs.map((r) => [r.getAttribute('x'), r.getAttribute('y'), r.getAttribute('height'), r.classList.contains('today-bar')]));
    assert.equal(bars.length, 14);
    assert.deepEqual(bars[0], ['3', '62', '2', false]);
    assert.deepEqual(bars[6], ['123', '8', '56', false]);
    assert.deepEqual(bars[13][3], true);
    assert.equal(await page.locator('.chart rect >> nth=13').locator('title').textContent(), '2026-03-14: 21 words');
    assert.deepEqual(await page.locator('.axis span').allInnerTexts(), ['01', 'today']);
    assert.equal(await text(page, '.today-line'), 'Dictations today: 3 · dictated audio: 0.5 min');
    await page.evaluate(() => window.__test.emit('locale-changed', 'ru'));
    await until(page, () => document.documentElement.lang === 'ru');
    assert.equal(await page.locator('.chart rect >> nth=13').locator('title').textContent(), '2026-03-14: 21 слово');
    await page.fill('#wpm-num', '55');
    await page.clock.runFor(410);
    assert.equal((await saves(page)).at(-1).typingSpeedWpm, 55);
    assert.equal(await count(page, 'get_stats'), 1, 'a speed change does not fetch');
    await page.context().close();
  });

  test('fetch rules: entry, switch, focus only while shown and counting; the summary outlives a failure', async () => {
    const page = await open({ ...OPENAI, statsEnabled: false }, { get_stats: { value: SUMMARY } });
    await go(page, SECTION.stats);
    assert.equal(await text(page, '.stats-off'), 'Statistics are off — new dictations are not counted.');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.equal(await count(page, 'get_stats'), 0, 'counting off: focus sends nothing');
    await page.click('[data-switch=stats]');
    await until(page, () => document.querySelector('.hero') !== null);
    assert.equal(await count(page, 'get_stats'), 1);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.equal(await count(page, 'get_stats'), 2);
    await page.evaluate(() => window.__test.reply('get_stats', { error: 'store broken' }));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await until(page, () => document.querySelector('.stats-error') !== null);
    assert.equal(await text(page, '.stats-error'), 'Failed to load statistics: store broken');
    await go(page, SECTION.connect);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.equal(await count(page, 'get_stats'), 3, 'no focus listener outside the section');
    await page.evaluate((s) => window.__test.reply('get_stats', { value: s }), SUMMARY);
    await go(page, SECTION.stats);
    await until(page, () => document.querySelector('.hero') !== null);
    assert.equal(await count(page, 'get_stats'), 4);
    await page.click('[data-switch=stats]');
    assert.equal(await page.locator('.stats-off').count(), 1);
    assert.equal(await count(page, 'get_stats'), 4);
    await page.context().close();
  });

  test('the load replacing the record while the section is shown fetches; a failed load does not', async () => {
    for (const [answer, fetches] of [[{ value: OPENAI }, 2], [{ error: 'store broken' }, 1]]) {
      const page = await openPage(shared.browser, { hold: ['get_settings'], replies: { get_stats: { value: SUMMARY } } });
      await until(page, () => window.__test.calls.some((c) => c.cmd === 'get_settings'));
      await go(page, SECTION.stats);
      assert.equal(await count(page, 'get_stats'), 1);
      await page.evaluate((a) => window.__test.release('get_settings', a), answer);
      await until(page, () => document.querySelector('.error-line') !== null || window.__test.calls.filter((c) => c.cmd === 'get_stats').length === 2);
      await tick(page);
      assert.equal(await count(page, 'get_stats'), fetches, JSON.stringify(answer));
      await page.context().close();
    }
  });
});

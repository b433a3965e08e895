import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { STORED, loaded, openPage, until } from './harness.js';
import { oneBrowser, saves, text } from './shared.js';

const KEYS = ['provider', 'endpoint', 'token', 'model', 'language', 'hotkey', 'insertDelayMs',
  'autostart', 'theme', 'inputDevice', 'typingSpeedWpm', 'statsEnabled', 'locale'];

const shared = oneBrowser();

const savedVisible = (page) =>
  page.locator('.saved').evaluate((e) => getComputedStyle(e).visibility === 'visible');

describe('autosave', () => {
  test('one save of the loaded record 400 ms after the load, then the saved flag for 1000 ms', async () => {
    const { theme, ...withoutTheme } = STORED;
    const page = await openPage(shared.browser, { replies: { get_settings: { value: withoutTheme } } });
    await loaded(page);
    await page.clock.runFor(390);
    assert.equal((await saves(page)).length, 0, 'nothing saved at 390 ms');
    assert.equal(await savedVisible(page), false);
    await page.clock.runFor(20);
    const sent = await saves(page);
    assert.equal(sent.length, 1, 'one save at 410 ms');
    assert.deepEqual(Object.keys(sent[0]), KEYS);
    assert.deepEqual(sent[0], { ...STORED, theme: 'system' });
    await until(page, () => getComputedStyle(document.querySelector('.saved')).visibility === 'visible');
    await page.clock.runFor(980);
    assert.equal(await savedVisible(page), true, 'still shown 990 ms after the save');
    await page.clock.runFor(20);
    assert.equal(await savedVisible(page), false, 'gone 1010 ms after the save');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('changes less than 400 ms apart give one save; two saves keep the flag until 1000 ms after the second', async () => {
    const page = await openPage(shared.browser, { replies: { get_settings: { value: STORED } } });
    await loaded(page);
    await page.clock.runFor(410);
    assert.equal((await saves(page)).length, 1);
    await page.click('[data-theme-id="light"]');
    await page.clock.runFor(300);
    await page.click('[data-theme-id="system"]');
    await page.clock.runFor(300);
    assert.equal((await saves(page)).length, 1, 'the first change was superseded');
    await page.clock.runFor(110);
    const sent = await saves(page);
    assert.equal(sent.length, 2);
    assert.equal(sent[1].theme, 'system');
    // The first save was 710 ms before the second one: its flag would have ended by now.
    await page.clock.runFor(600);
    assert.equal(await savedVisible(page), true);
    await page.clock.runFor(410);
    assert.equal(await savedVisible(page), false);
    await page.context().close();
  });

  test('a failed load saves nothing until the user changes something', async () => {
    const page = await openPage(shared.browser, { replies: { get_settings: { error: 'the store is unreadable' } } });
    await loaded(page);
    await page.clock.runFor(5000);
    assert.equal((await saves(page)).length, 0, 'the defaults never overwrite the stored record');
    assert.equal(await text(page, '.error-line'), 'Failed to load settings: the store is unreadable');
    await page.click('[data-theme-id="dark"]');
    await page.clock.runFor(410);
    const sent = await saves(page);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].theme, 'dark');
    assert.equal(sent[0].token, '');
    await page.context().close();
  });

  test('edits made before the load are replaced by the loaded record', async () => {
    const page = await openPage(shared.browser, { hold: ['get_settings'] });
    await until(page, () => window.__test.calls.some((c) => c.cmd === 'get_settings'));
    await page.click('[data-theme-id="light"]');
    await page.clock.runFor(1000);
    assert.equal((await saves(page)).length, 0, 'nothing is saved before the load');
    await page.evaluate((v) => window.__test.release('get_settings', { value: v }), STORED);
    await page.clock.runFor(410);
    assert.deepEqual(await saves(page), [STORED]);
    await page.context().close();
  });

  test('an emptied number field is refused by the back end and the error line says why', async () => {
    const page = await openPage(shared.browser, { replies: { get_settings: { value: STORED } } });
    await loaded(page);
    await page.clock.runFor(410);
    await page.click('.nav-item >> nth=1');
    await page.fill('#delay-num', '');
    await page.clock.runFor(410);
    const sent = await saves(page);
    assert.equal(sent.length, 2);
    assert.equal(sent[1].insertDelayMs, null);
    await until(page, () => document.querySelector('.error-line') !== null);
    assert.match(await text(page, '.error-line'),
      /^Failed to save settings: invalid args `settings` for command `save_settings`: /);
    await page.fill('#delay-num', '1000');
    await page.clock.runFor(410);
    assert.equal((await saves(page))[2].insertDelayMs, 1000, 'a typed number is taken as typed');
    await until(page, () => document.querySelector('.error-line') === null);
    await page.context().close();
  });

  test('a failing check holds every save back; the theme still shows at once', async () => {
    const page = await openPage(shared.browser, {
      replies: { get_settings: { value: { ...STORED, hotkey: 'Cmd+', theme: 'system' } } },
    });
    await loaded(page);
    await page.click('[data-theme-id="dark"]');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await page.selectOption('select', 'en');
    await page.clock.runFor(2000);
    assert.equal((await saves(page)).length, 0);
    assert.equal(await text(page, '.nav-item'), '🔌 Connection');
    await page.context().close();
  });
});

describe('a token the credential store refuses', () => {
  const MISSING = 'The token cannot be kept: no credential store (Secret Service) runs in this session — start one, '
    + 'such as gnome-keyring or KeePassXC, and save again';
  const SILENT = 'The credential store did not answer within 90 s (it may be waiting for its unlock password, or not '
    + 'responding at all) — the token was not saved; unlock the store, or restart it, and save again';

  for (const [what, refusal] of [['no credential store', MISSING], ['a store that does not answer', SILENT]]) {
    test(`${what}: the token and its address go back to the stored ones; later saves are stored`, async () => {
      const page = await openPage(shared.browser, {
        replies: { get_settings: { value: STORED } },
        refuseToken: { 'sk-typed': refusal },
      });
      await loaded(page);
      await page.clock.runFor(410);
      await page.fill('#endpoint', 'https://other.example/api');
      await page.fill('#token', 'sk-typed');
      await page.clock.runFor(410);
      assert.equal((await saves(page)).at(-1).token, 'sk-typed');
      await until(page, () => document.querySelector('.token-refused') !== null, null, 'the refusal');
      assert.equal(await text(page, '.token-refused'), refusal);
      assert.equal(await page.inputValue('#token'), STORED.token);
      assert.equal(await page.inputValue('#endpoint'), STORED.endpoint);

      // The theme changes and is saved, with the stored token and address.
      await page.click('[data-theme-id="dark"]');
      await page.clock.runFor(410);
      assert.deepEqual((await saves(page)).at(-1), { ...STORED, theme: 'dark' });
      await until(page, () => getComputedStyle(document.querySelector('.saved')).visibility === 'visible',
        null, 'the saved indicator');
      assert.equal(await page.locator('.error-line').count(), 0);
      assert.equal(await text(page, '.token-refused'), refusal, 'the refusal stays under the field');

      // Typing again clears it.
      await page.fill('#token', 'sk-other');
      assert.equal(await page.locator('.token-refused').count(), 0);
      await page.context().close();
    });
  }

  test('a load without the token says why under the field', async () => {
    const why = 'The credential store is not answering (no answer within 90 s — is it waiting for its unlock '
      + 'password?): the saved token cannot be shown, and stays as it is';
    const page = await openPage(shared.browser, {
      replies: { get_settings: { value: { ...STORED, token: '', tokenUnread: why } } },
    });
    await loaded(page);
    await page.clock.runFor(410);
    assert.equal(await text(page, '.token-unread'), why);
    assert.equal('tokenUnread' in (await saves(page)).at(-1), false, 'the record keeps its thirteen keys');
    await page.context().close();
  });
});

describe('a hotkey the back end refuses', () => {
  const TAKEN = 'Failed to register hotkey "Ctrl+Alt+G" — the combination is probably taken by another app: '
    + 'the combination is already taken by another application (X error BadAccess)';
  const UNPARSED = 'Failed to parse hotkey "Ctrl+Alt+G": unknown key "G"';
  const chips = (page) => page.locator('.hk .chip').allTextContents();

  for (const [what, refusal] of [['taken by another application', TAKEN], ['not parsed', UNPARSED]]) {
    test(`${what}: the field shows the stored hotkey again; later saves carry it`, async () => {
      const page = await openPage(shared.browser, {
        replies: { get_settings: { value: { ...STORED, theme: 'light' } } },
        refuse: { 'Ctrl+Alt+G': refusal },
      });
      await loaded(page);
      await page.clock.runFor(410);
      await page.click('.nav-item >> nth=1');
      await page.click('.hk');
      await page.keyboard.press('Control+Alt+KeyG');
      await page.clock.runFor(410);
      assert.equal((await saves(page)).at(-1).hotkey, 'Ctrl+Alt+G');
      await until(page, () => document.querySelector('.hotkey-refused') !== null, null, 'the refusal');
      assert.deepEqual(await chips(page), ['⌃', '⌥', 'R'], 'the stored hotkey');
      assert.equal(await text(page, '.hotkey-refused'), refusal);

      // The theme changes and is saved, with the stored hotkey.
      await page.click('[data-theme-id="dark"]');
      await page.clock.runFor(410);
      const last = (await saves(page)).at(-1);
      assert.deepEqual(last, { ...STORED, theme: 'dark' });
      await until(page, () => getComputedStyle(document.querySelector('.saved')).visibility === 'visible',
        null, 'the saved indicator');
      assert.equal(await page.locator('.error-line').count(), 0);
      assert.equal(await text(page, '.hotkey-refused'), refusal, 'the refusal stays under the field');

      // Recording again clears it.
      await page.click('.hk');
      assert.equal(await page.locator('.hotkey-refused').count(), 0);
      await page.context().close();
    });
  }

  test('a stored hotkey it refuses has nothing to go back to: the error line says why', async () => {
    const page = await openPage(shared.browser, {
      replies: { get_settings: { value: { ...STORED, hotkey: 'Ctrl+Alt+G' } } },
      refuse: { 'Ctrl+Alt+G': UNPARSED },
    });
    await loaded(page);
    await page.clock.runFor(410);
    await until(page, () => document.querySelector('.error-line') !== null, null, 'the error line');
    assert.equal(await text(page, '.error-line'), `Failed to save settings: ${UNPARSED}`);
    assert.equal((await saves(page)).at(-1).hotkey, 'Ctrl+Alt+G');
    await page.click('.nav-item >> nth=1');
    assert.deepEqual(await chips(page), ['⌃', '⌥', 'G']);
    await page.context().close();
  });
});

describe('language', () => {
  test('English until get_locale answers; "locale-changed" relabels everything', async () => {
    const page = await openPage(shared.browser, {
      hold: ['get_locale'],
      replies: { get_settings: { value: STORED } },
    });
    await loaded(page);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await text(page, 'h1'), 'Connection');
    await page.evaluate(() => window.__test.release('get_locale', { value: 'ru' }));
    await until(page, () => document.documentElement.lang === 'ru');
    const labels = async () => ({
      heading: await text(page, 'h1'),
      nav: await page.locator('.nav-item').allInnerTexts(),
      saved: await page.locator('.saved').textContent(),
      themeGroup: await page.getAttribute('[role=radiogroup]', 'aria-label'),
      themeTip: await page.getAttribute('[data-theme-id="dark"]', 'title'),
      localeLabel: await text(page, '.locale-field .label'),
      localeAuto: await page.locator('option[value=auto]').textContent(),
    });
    assert.deepEqual(await labels(), {
      heading: 'Подключение',
      nav: ['🔌 Подключение', '⌨️ Ввод', '🚀 Автозапуск', '🎙 Проверка', '📈 Статистика'],
      saved: 'Сохранено',
      themeGroup: 'Тема',
      themeTip: 'Тёмная тема',
      localeLabel: 'Язык интерфейса',
      localeAuto: 'Авто (системный)',
    });
    await page.evaluate(() => window.__test.emit('locale-changed', 'zh'));
    await until(page, () => document.documentElement.lang === 'zh');
    assert.deepEqual(await labels(), {
      heading: 'Connection',
      nav: ['🔌 Connection', '⌨️ Input', '🚀 Autostart', '🎙 Check', '📈 Statistics'],
      saved: 'Saved',
      themeGroup: 'Theme',
      themeTip: 'Dark theme',
      localeLabel: 'Interface language',
      localeAuto: 'Auto (system)',
    });
    await page.context().close();
  });

  test('choosing a language only edits the record; the page waits for the back end', async () => {
    const page = await openPage(shared.browser, { replies: { get_settings: { value: { ...STORED, locale: 'auto' } } } });
    await loaded(page);
    await page.selectOption('select', 'ru');
    await page.clock.runFor(410);
    assert.equal((await saves(page)).at(-1).locale, 'ru');
    assert.equal(await text(page, 'h1'), 'Connection');
    await page.context().close();
  });
});

describe('frame', () => {
  test('navigation, version, and remote text shown as text', async () => {
    const page = await openPage(shared.browser, {
      replies: { get_settings: { error: '<img src=x onerror="window.__owned=1"><b>bold</b>' } },
    });
    await loaded(page);
    assert.equal(await text(page, '.brand'), 'Wendrix\nv0.3.0');
    await page.click('.nav-item >> nth=3');
    assert.equal(await text(page, 'h1'), 'Check');
    assert.equal(await page.locator('.nav-item.active').count(), 1);
    assert.equal(await text(page, '.nav-item.active'), '🎙 Check');
    assert.equal(await text(page, '.error-line'),
      'Failed to load settings: <img src=x onerror="window.__owned=1"><b>bold</b>');
    assert.equal(await page.locator('.error-line img, .error-line b').count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    await page.context().close();
  });

  test('lists in the palette and as tall as text fields; the language list fits its longest label', async () => {
    const page = await openPage(shared.browser, { replies: { get_settings: { value: { ...STORED, locale: 'auto' } } } });
    await loaded(page);
    await page.evaluate(() => window.__test.emit('locale-changed', 'ru'));
    await until(page, () => document.documentElement.lang === 'ru');
    const look = await page.evaluate(() => {
      document.querySelector('details.adv').open = true;
      const height = (s) => document.querySelector(s).getBoundingClientRect().height;
      const list = document.querySelector('.locale-field select');
      const style = getComputedStyle(list);
      const pen = document.createElement('canvas').getContext('2d');
      pen.font = style.font;
      const widest = Math.max(...[...list.options].map((o) => pen.measureText(o.text).width));
      return {
        drawnByThePage: [...document.querySelectorAll('select')].every((s) => getComputedStyle(s).appearance === 'none'),
        background: getComputedStyle(document.querySelector('#language')).backgroundColor,
        heights: [height('#language'), height('#endpoint')],
        room: list.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - widest,
        descriptions: [...new Set([...document.querySelectorAll('.prov-desc')].map((d) => getComputedStyle(d).fontWeight))],
      };
    });
    assert.equal(look.drawnByThePage, true);
    assert.equal(look.background, 'rgb(26, 29, 36)', 'the dark --input');
    assert.equal(look.heights[0], look.heights[1]);
    assert.ok(look.room >= 0, `"Авто (системный)" fits (${look.room} px to spare)`);
    assert.deepEqual(look.descriptions, ['400'], 'provider descriptions at normal weight');
    await page.context().close();
  });

  test('a failed version call shows no version', async () => {
    const page = await openPage(shared.browser, { replies: { 'plugin:app|version': { error: 'refused' } } });
    await loaded(page);
    assert.equal(await text(page, '.brand'), 'Wendrix');
    await page.context().close();
  });
});

describe('theme', () => {
  const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const LIGHT = 'rgb(244, 245, 248)';
  const DARK = 'rgb(20, 22, 28)';

  test('data-theme follows the record; the system decides without it', async () => {
    const page = await openPage(shared.browser, { replies: { get_settings: { value: { ...STORED, theme: 'light' } } } },
      { colorScheme: 'dark' });
    await loaded(page);
    const rows = [
      // [click, attribute, background, colour scheme]
      [null, 'light', LIGHT, 'light'],
      ['system', null, DARK, 'light dark'],
      ['dark', 'dark', DARK, 'dark'],
    ];
    for (const [click, attr, bg, scheme] of rows) {
      if (click) await page.click(`[data-theme-id="${click}"]`);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), attr);
      assert.equal(await background(page), bg, `after ${click}`);
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), scheme);
      const active = await page.locator('.theme-btn.active').getAttribute('data-theme-id');
      assert.equal(active, attr ?? 'system');
    }
    await page.context().close();
  });

  test('every palette value in both themes', async () => {
    // [property, what shows it, light, dark]: each compared with the literal drawn the same way.
    const PALETTE = [
      ['--bg', 'color', '#f4f5f8', '#14161c'],
      ['--panel', 'color', '#ffffff', '#1c1f27'],
      ['--card', 'color', '#ffffff', '#23262f'],
      ['--input', 'color', '#ffffff', '#1a1d24'],
      ['--border', 'color', '#d9dce3', '#333742'],
      ['--border-strong', 'color', '#b9bdc7', '#4a4f5c'],
      ['--fg', 'color', '#1c2029', '#e8eaf0'],
      ['--muted', 'color', '#6b7280', '#9aa0ac'],
      ['--accent', 'color', '#4f6ef7', '#6d87ff'],
      ['--accent-2', 'color', '#28c8e6', '#3fd8f0'],
      ['--grad', 'background-image', 'linear-gradient(135deg, #4f6ef7, #28c8e6)', 'linear-gradient(135deg, #6d87ff, #3fd8f0)'],
      ['--accent-soft', 'color', 'rgba(79, 110, 247, .12)', 'rgba(109, 135, 255, .18)'],
      ['--ok', 'color', '#2e7d32', '#66bb6a'],
      ['--err', 'color', '#c0392b', '#ef6c5a'],
      ['--warn', 'color', '#8a6d1a', '#d3b25e'],
      ['--chip', 'color', '#eef0f6', '#2a2e38'],
      ['--shadow', 'box-shadow', '0 1px 3px rgba(20, 24, 40, .08)', '0 1px 3px rgba(0, 0, 0, .4)'],
    ];
    const page = await openPage(shared.browser, { replies: { get_settings: { value: { ...STORED, theme: 'light' } } } });
    await loaded(page);
    for (const [theme, side] of [['light', 2], ['dark', 3]]) {
      await page.click(`[data-theme-id="${theme}"]`);
      const found = await page.evaluate((rows) => rows.map((row) => {
        const probe = document.createElement('div');
        document.body.append(probe);
        const drawn = (value) => {
          probe.style.setProperty(row[1], value);
          return getComputedStyle(probe).getPropertyValue(row[1]);
        };
        const pair = [drawn(`var(${row[0]})`), drawn(row[4])];
        probe.remove();
        return [row[0], ...pair];
      }), PALETTE.map((row) => [...row, row[side]]));
      for (const [property, drawn, literal] of found) assert.equal(drawn, literal, `${property} in ${theme}`);
    }
    await page.context().close();
  });

  test('placeholders are drawn in the muted colour, plainly a hint, in both themes', async () => {
    const page = await openPage(shared.browser, {
      replies: { get_settings: { value: { ...STORED, provider: 'openai', endpoint: '', token: '', model: '', theme: 'light' } } },
    });
    await loaded(page);
    await page.evaluate(() => { document.querySelector('details.adv').open = true; });
    // [theme, --muted as drawn]
    for (const [theme, muted] of [['light', 'rgb(107, 114, 128)'], ['dark', 'rgb(154, 160, 172)']]) {
      await page.click(`[data-theme-id="${theme}"]`);
      const drawn = await page.evaluate(() => ['#endpoint', '#token', '#model'].map((id) => {
        const style = getComputedStyle(document.querySelector(id), '::placeholder');
        return [id, document.querySelector(id).placeholder !== '', style.color, style.opacity];
      }));
      for (const [id, shown, color, opacity] of drawn)
        assert.deepEqual([shown, color, opacity], [true, muted, '1'], `${id} in ${theme}`);
    }
    await page.context().close();
  });

  test('an unknown theme follows the system', async () => {
    const page = await openPage(shared.browser, { replies: { get_settings: { value: { ...STORED, theme: 'sepia' } } } },
      { colorScheme: 'light' });
    await loaded(page);
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'sepia');
    assert.equal(await background(page), LIGHT);
    assert.equal(await page.locator('.theme-btn.active').count(), 0);
    await page.context().close();
  });
});

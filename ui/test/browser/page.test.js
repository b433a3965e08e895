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

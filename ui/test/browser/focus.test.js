// Keyboard focus must show on every control the Tab key reaches, in both themes. A ring is
// found by comparing the screen around a control while it has the focus and once it has lost
// it: the pixels along each of its four sides must change.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { STORED, loaded, openPage, until } from './harness.js';
import { oneBrowser } from './shared.js';

const shared = oneBrowser();

// How far outside and inside a control's edge its ring may be drawn, in pixels.
const BAND = 4;

// Runs in the page: the box that carries the focused control's ring, in viewport pixels. A
// hidden native control is drawn by its label (a switch by its track).
function ringHolder() {
  const el = document.activeElement;
  el.scrollIntoView({ block: 'center', inline: 'nearest' });
  const label = el.matches('.hidden-control') ? el.closest('label') : null;
  const holder = label ? (label.querySelector('.track') ?? label) : el;
  const r = holder.getBoundingClientRect();
  const name = [el.tagName.toLowerCase(), el.id && `#${el.id}`, el.className && `.${String(el.className).split(' ')[0]}`,
    el.getAttribute('aria-label') || el.textContent.trim().slice(0, 20)].filter(Boolean).join(' ');
  return { x: r.x, y: r.y, width: r.width, height: r.height, name };
}

// Runs in the page: which of the four sides of `box` (inside `clip`) show a change between
// the two screenshots, as the share of positions along the side's middle third that changed;
// and the share of the changed pixels around it that have the accent colour.
async function sidesChanged([a, b, clip, box, reach, accent]) {
  const pixels = async (png) => {
    const img = new Image();
    img.src = `data:image/png;base64,${png}`;
    await img.decode();
    const canvas = new OffscreenCanvas(img.width, img.height);
    const pen = canvas.getContext('2d');
    pen.drawImage(img, 0, 0);
    return pen.getImageData(0, 0, img.width, img.height);
  };
  const [one, two] = [await pixels(a), await pixels(b)];
  const changed = (x, y) => {
    const px = Math.round(x - clip.x);
    const py = Math.round(y - clip.y);
    if (px < 0 || py < 0 || px >= one.width || py >= one.height) return false;
    const i = (py * one.width + px) * 4;
    return Math.abs(one.data[i] - two.data[i]) + Math.abs(one.data[i + 1] - two.data[i + 1])
      + Math.abs(one.data[i + 2] - two.data[i + 2]) > 60;
  };
  const left = box.x;
  const right = box.x + box.width;
  const top = box.y;
  const bottom = box.y + box.height;
  // Along a side: from a third to two thirds of its length, across the band at each step.
  const share = (from, to, across) => {
    let hit = 0;
    let all = 0;
    for (let t = from + (to - from) / 3; t <= from + (2 * (to - from)) / 3; t += 1) {
      all += 1;
      if (across(t)) hit += 1;
    }
    return all ? hit / all : 0;
  };
  // The page's own ring, not the engine's: WebKitGTK's may be faint, clipped or missing.
  let changes = 0;
  let inAccent = 0;
  for (let y = box.y - reach; y < box.y + box.height + reach; y += 1) {
    for (let x = box.x - reach; x < box.x + box.width + reach; x += 1) {
      const inside = x >= box.x + reach && x < box.x + box.width - reach && y >= box.y + reach && y < box.y + box.height - reach;
      if (inside || !changed(x, y)) continue;
      changes += 1;
      const i = (Math.round(y - clip.y) * one.width + Math.round(x - clip.x)) * 4;
      if (Math.abs(one.data[i] - accent[0]) + Math.abs(one.data[i + 1] - accent[1]) + Math.abs(one.data[i + 2] - accent[2]) < 30)
        inAccent += 1;
    }
  }
  const band = (fn) => {
    for (let d = -reach; d <= reach; d += 1) if (fn(d)) return true;
    return false;
  };
  return {
    accent: changes ? inAccent / changes : 0,
    top: share(left, right, (x) => band((d) => changed(x, top + d))),
    bottom: share(left, right, (x) => band((d) => changed(x, bottom - 1 + d))),
    left: share(top, bottom, (y) => band((d) => changed(left + d, y))),
    right: share(top, bottom, (y) => band((d) => changed(right - 1 + d, y))),
  };
}

// Tabs through the page from its start and checks the ring of every stop; gives their names.
async function everyStopShowsItsRing(page, where) {
  await page.evaluate(() => document.activeElement?.blur());
  const seen = [];
  for (let stop = 0; stop < 60; stop += 1) {
    await page.keyboard.press('Tab');
    const box = await page.evaluate(ringHolder);
    if (seen.includes(box.name) || box.name.startsWith('body')) break;
    seen.push(box.name);
    assert.equal(await page.evaluate(() => document.activeElement.matches(':focus-visible')), true, box.name);
    const clip = { x: Math.max(0, box.x - 2 * BAND), y: Math.max(0, box.y - 2 * BAND),
      width: box.width + 4 * BAND, height: box.height + 4 * BAND };
    const shot = async () => (await page.screenshot({ clip, animations: 'disabled' })).toString('base64');
    const focused = await shot();
    await page.evaluate(() => {
      window.__stop = document.activeElement;
      window.__stop.blur();
    });
    const blurred = await shot();
    // Back where the Tab key left it, so that the next Tab goes on from there.
    await page.evaluate(() => window.__stop.focus());
    const accent = await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.style.color = 'var(--accent)';
      document.body.append(probe);
      const rgb = getComputedStyle(probe).color.match(/\d+/g).map(Number);
      probe.remove();
      return rgb;
    });
    const { accent: inAccent, ...sides } = await page.evaluate(sidesChanged, [focused, blurred, clip, box, BAND, accent]);
    for (const [side, share] of Object.entries(sides))
      assert.ok(share >= 0.9, `${where}: ${box.name}: the ring shows on its ${side} side (${share.toFixed(2)})`);
    assert.ok(inAccent >= 0.3, `${where}: ${box.name}: the ring is drawn in the accent colour (${inAccent.toFixed(2)})`);
  }
  assert.ok(seen.length > 0, `${where}: something takes the focus`);
  return seen;
}

describe('focus rings', () => {
  const SUMMARY = {
    today: { words: 1, chars: 1, sessions: 1, audioSec: 1 }, weekWords: 1,
    lifetime: { words: 1, chars: 1, sessions: 1, audioSec: 1 }, streakDays: 1, bestDayWords: 1,
    minutesSavedToday: 1, minutesSavedTotal: 1,
    chart: Array.from({ length: 14 }, (_, i) => ({ date: `2026-03-${String(i + 1).padStart(2, '0')}`, words: i })),
  };
  const replies = {
    list_input_devices: { value: [{ name: 'USB Mic', isDefault: true, formats: ['i16'] }] },
    get_stats: { value: SUMMARY },
    model_status: { value: { state: 'ready', receivedBytes: 0, totalBytes: 0, sizeOnDisk: 1024 } },
  };
  // [system appearance, stored theme]: "System" chosen is the active button of the switch.
  for (const [colorScheme, theme] of [['light', 'system'], ['dark', 'dark']]) {
    test(`every control the Tab key reaches shows its ring (${colorScheme}, theme ${theme})`, async () => {
      const settings = { ...STORED, provider: 'openai', theme, statsEnabled: true, locale: 'en' };
      const page = await openPage(shared.browser, { replies: { get_settings: { value: settings }, ...replies } },
        { colorScheme });
      await loaded(page);
      // From the page's start in the first section; from the chosen section's button after.
      const names = [];
      for (const [n, where] of [[0, 'connect'], [1, 'input'], [2, 'autostart'], [3, 'check'], [4, 'stats']]) {
        if (n > 0) await page.click(`.nav-item >> nth=${n}`);
        await page.mouse.move(1270, 710);
        if (where === 'stats') await until(page, () => document.querySelector('#wpm-num') !== null, null, 'the summary');
        names.push(...await everyStopShowsItsRing(page, where));
      }
      // The offline provider's card: its buttons and the attribution link.
      await page.click('.nav-item >> nth=0');
      await page.click('[data-provider=local]');
      await until(page, () => document.querySelector('.model-card[data-state=ready]') !== null, null, 'the card');
      await page.mouse.move(1270, 710);
      names.push(...await everyStopShowsItsRing(page, 'local model card'));
      for (const wanted of ['🔌 Connection', 'System', 'Light theme', 'Dark theme', 'div .hk', '#endpoint', 'summary', 'a .attrib',
        '.mic-btn', '.refresh', '#wpm-num', '.eye'])
        assert.ok(names.some((n) => n.includes(wanted)), `${wanted} among the stops: ${names.join(' | ')}`);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
});

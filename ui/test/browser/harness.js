// Opens the built page in Debian's Chromium with the shell's bridge replaced by a mock.
// The page's files come from the build folder through request interception; the bridge mock
// records every call with the page clock's time.
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ORIGIN = 'http://wendrix.test';
const PAGE_DIR =
  process.env.WENDRIX_PAGE_DIR || fileURLToPath(new URL('../../build', import.meta.url));
const CHROMIUM = process.env.WENDRIX_CHROMIUM || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
};

export const STORED = Object.freeze({
  provider: 'qwen',
  endpoint: 'https://dashscope.example/api',
  token: 'sk-stored',
  model: 'qwen-audio',
  language: 'de',
  hotkey: 'Ctrl+Alt+R',
  insertDelayMs: 120,
  autostart: true,
  theme: 'dark',
  inputDevice: 'USB Mic',
  typingSpeedWpm: 55,
  statsEnabled: false,
  locale: 'ru',
});

// Runs inside the page before its scripts: the stand-in for window.__WENDRIX__.
function installBridge(config) {
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  const pending = new Map();
  const number = (v, max) => Number.isInteger(v) && v >= 0 && v <= max;

  function answer(cmd, args) {
    if ((config.hold ?? []).includes(cmd)) {
      return new Promise((resolve, reject) => pending.set(cmd, { resolve, reject }));
    }
    const reply = config.replies?.[cmd];
    if (reply && 'error' in reply) return Promise.reject(new Error(reply.error));
    if (reply && 'value' in reply) return Promise.resolve(structuredClone(reply.value));
    switch (cmd) {
      case 'get_locale': return Promise.resolve('en');
      case 'plugin:app|version': return Promise.resolve('0.3.0');
      case 'save_settings': {
        // The back end's decoder: whole non-negative numbers in range only.
        const s = args?.settings ?? {};
        if (!number(s.insertDelayMs, 2 ** 53) || !number(s.typingSpeedWpm, 2 ** 32 - 1))
          return Promise.reject(new Error(
            'invalid args `settings` for command `save_settings`: invalid type: null, expected u64'));
        // `refuse` maps a hotkey to the back end's text for it, which refuses the whole save.
        if (Object.hasOwn(config.refuse ?? {}, s.hotkey)) return Promise.reject(new Error(config.refuse[s.hotkey]));
        // `refuseToken` maps a token to the credential store's text for it: the whole save fails.
        if (Object.hasOwn(config.refuseToken ?? {}, s.token))
          return Promise.reject(new Error(config.refuseToken[s.token]));
        return Promise.resolve(null);
      }
      default: return Promise.reject(new Error(`Command ${cmd} not found`));
    }
  }

  const bridge = {
    invoke(cmd, args) {
      calls.push({ cmd, args: structuredClone(args ?? {}), at: Date.now() });
      return answer(cmd, args);
    },
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      calls.push({ cmd: 'plugin:event|listen', args: { event }, at: Date.now() });
      return id;
    },
    async unlisten(id) {
      listeners.delete(id);
      return null;
    },
  };
  Object.defineProperty(window, '__WENDRIX__', { value: bridge });
  window.__test = {
    calls,
    emit(event, payload) {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    },
    // Changes the answer of a command from now on.
    reply(cmd, outcome) {
      config.replies = { ...config.replies, [cmd]: outcome };
    },
    release(cmd, outcome) {
      const p = pending.get(cmd);
      pending.delete(cmd);
      if ('error' in outcome) p.reject(new Error(outcome.error));
      else p.resolve(outcome.value);
    },
  };
}

// Playwright gives each launch a fresh, throwaway profile of its own.
export async function launch() {
  if (!existsSync(join(PAGE_DIR, 'index.html')))
    throw new Error(`no built page in ${PAGE_DIR}: run the page build first`);
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

function serve(route) {
  const url = new URL(route.request().url());
  let path = normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, '');
  let file = join(PAGE_DIR, path);
  if (!path || !file.startsWith(PAGE_DIR) || !existsSync(file) || path.endsWith('/'))
    file = join(PAGE_DIR, 'index.html');
  return route.fulfill({
    status: 200,
    contentType: TYPES[extname(file)] ?? 'application/octet-stream',
    body: readFileSync(file),
  });
}

// A fresh page with the mock bridge and a paused page clock. `config.replies` maps a command
// to {value} or {error}; `config.hold` lists commands whose answer the test gives later;
// `config.refuse` maps hotkeys to the error a save carrying them fails with, `config.refuseToken`
// tokens.
export async function openPage(browser, config = {}, { colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ colorScheme });
  await context.route(`${ORIGIN}/**`, serve);
  await context.addInitScript(installBridge, config);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(`${ORIGIN}/`);
  page.errors = errors;
  return page;
}

export const calls = (page, cmd) =>
  page.evaluate((c) => window.__test.calls.filter((x) => !c || x.cmd === c), cmd);

// Polls a condition in the page in real time (the page's own clock is paused).
export async function until(page, fn, arg, what = 'condition') {
  const end = Date.now() + 5000;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// Resolves once the page has its settings: the load has ended, its microtasks have run.
export async function loaded(page) {
  await until(page, () => window.__test.calls.some((c) => c.cmd === 'get_settings'), null, 'get_settings');
  await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

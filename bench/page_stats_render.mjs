// Render time of the statistics section in Chromium, with a summary of 91 stored days.
//   node bench/page_stats_render.mjs [page build folder] [runs]
// The page is the built one, its bridge a stand-in that answers at once; the figure is the time
// from the click on the section's button to the laid-out chart, measured inside the page.
import { readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { launch, ORIGIN } from '../ui/test/browser/harness.js';

const dir = process.argv[2] || 'build/page';
const runs = Number(process.argv[3] || 50);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// 91 days of dictations ending today, summarised the way the back end does it.
function summary() {
  const today = new Date(2026, 2, 31);
  const days = Array.from({ length: 91 }, (_, i) => {
    const d = new Date(today);
    d.setDate(d.getDate() - (90 - i));
    const date = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    return { date, words: 100 + ((i * 7919) % 900), sessions: 1 + (i % 9), audioSec: 30 + i };
  });
  const sum = (list) => list.reduce((a, d) => a + d.words, 0);
  const last = days.at(-1);
  return {
    today: { words: last.words, chars: last.words * 6, sessions: last.sessions, audioSec: last.audioSec },
    weekWords: sum(days.slice(-7)),
    lifetime: { words: sum(days), chars: sum(days) * 6, sessions: 500, audioSec: 9000 },
    streakDays: 91,
    bestDayWords: Math.max(...days.map((d) => d.words)),
    minutesSavedToday: Math.round(last.words / 40),
    minutesSavedTotal: Math.round(sum(days) / 40),
    chart: days.slice(-14).map(({ date, words }) => ({ date, words })),
  };
}

function bridge(stats) {
  const answers = {
    get_locale: 'en', get_settings: null, get_stats: stats, list_input_devices: [],
    'plugin:app|version': '0.3.0', save_settings: null,
  };
  let id = 0;
  Object.defineProperty(window, '__WENDRIX__', {
    value: {
      invoke: (cmd) => (cmd in answers ? Promise.resolve(structuredClone(answers[cmd]))
        : Promise.reject(new Error(`Command ${cmd} not found`))),
      listen: async () => ++id,
      unlisten: async () => null,
    },
  });
}

const browser = await launch();
const context = await browser.newContext();
await context.route(`${ORIGIN}/**`, (route) => {
  const path = new URL(route.request().url()).pathname.replace(/^\/+/, '') || 'index.html';
  let body;
  try {
    body = readFileSync(join(dir, path));
  } catch {
    body = readFileSync(join(dir, 'index.html'));
  }
  return route.fulfill({ status: 200, contentType: TYPES[extname(path)] ?? 'text/html', body });
});
await context.addInitScript(bridge, summary());
const page = await context.newPage();
await page.goto(`${ORIGIN}/`);
await page.waitForSelector('.nav-item');

const times = await page.evaluate(async (n) => {
  const nav = document.querySelectorAll('.nav-item');
  const drawn = () => new Promise((resolve) => {
    const done = () => document.querySelectorAll('.chart rect').length === 14;
    if (done()) return resolve();
    const watch = new MutationObserver(() => {
      if (done()) {
        watch.disconnect();
        resolve();
      }
    });
    watch.observe(document.body, { childList: true, subtree: true });
  });
  const out = [];
  for (let i = 0; i < n; i++) {
    nav[0].click();
    await new Promise((r) => setTimeout(r, 5));
    const start = performance.now();
    nav[4].click();
    await drawn();
    document.querySelector('.chart').getBoundingClientRect();
    out.push(performance.now() - start);
  }
  return out;
}, runs + 1);
await browser.close();

const measured = times.slice(1).sort((a, b) => a - b);
const at = (q) => measured[Math.min(measured.length - 1, Math.floor(q * measured.length))];
console.log(`first entry ${times[0].toFixed(2)} ms; then median ${at(0.5).toFixed(2)} ms, p90 ${at(0.9).toFixed(2)} ms over ${measured.length} entries`);

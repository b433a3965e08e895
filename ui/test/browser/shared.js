// What the browser test files share: one browser per file, and readers of what the page did.
import { after, before } from 'node:test';
import { calls, launch } from './harness.js';

// Launched before the file's first test and closed after its last; read `.browser` in a test.
export function oneBrowser() {
  const held = { browser: null };
  before(async () => {
    held.browser = await launch();
  });
  after(async () => {
    await held.browser?.close();
  });
  return held;
}

export const saves = async (page) => (await calls(page, 'save_settings')).map((c) => c.args.settings);
export const text = (page, selector) => page.locator(selector).first().innerText();

// The one place that talks to the shell's page bridge (window.__WENDRIX__, injected by the
// shell before the page's scripts run). Tests replace that one object.

function shell() {
  const bridge = globalThis.__WENDRIX__;
  if (!bridge) throw new Error('the shell bridge is not available');
  return bridge;
}

// A failed call as the text the page shows: the back end's error text as it came.
export function errorText(error) {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

export async function invoke(command, args = {}) {
  return shell().invoke(command, args);
}

// Calls `handler(payload)` for each event; resolves to a function that ends the subscription.
export async function listen(event, handler) {
  const bridge = shell();
  const id = await bridge.listen(event, (message) => handler(message?.payload));
  return () => {
    bridge.unlisten(id).catch(() => {});
  };
}

export function appVersion() {
  return invoke('plugin:app|version');
}

export function openLink(url) {
  return invoke('plugin:opener|open_url', { url });
}

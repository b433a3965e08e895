// Whether a failed save was the back end refusing the hotkey: its parse and registration
// errors name the hotkey as sent, in whichever language the back end speaks.
import { catalogues } from './catalogues.js';
import { fill, lookup } from './text.js';

const HOTKEY_ERRORS = ['notify.hotkey.parse', 'notify.hotkey.register_failed'];
// The back end's texts for a token the credential store did not take.
const TOKEN_ERRORS = ['err.settings.credentials_missing', 'err.settings.credentials_timeout'];
// And the store's own words behind one of these, as the back end writes them.
const TOKEN_FAILURES = [
  'Failed to keep the token in the system credential store: ',
  'Failed to read the token from the system credential store: ',
  'Failed to remove the token from the system credential store: ',
];

export function hotkeyRefusal(text, hotkey) {
  const message = String(text ?? '');
  for (const catalogue of Object.values(catalogues)) {
    for (const key of HOTKEY_ERRORS) {
      const parts = lookup(catalogue, key)?.split('{error}');
      if (parts?.length !== 2) continue;
      const [before, after] = parts.map((part) => fill(part, { hotkey }));
      if (message.length >= before.length + after.length && message.startsWith(before) && message.endsWith(after))
        return true;
    }
  }
  return false;
}

function escaped(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Whether a failed save was the credential store refusing the token: any of its texts in any
// catalogue, whatever its values say.
export function tokenRefusal(text) {
  const message = String(text ?? '');
  if (TOKEN_FAILURES.some((start) => message.startsWith(start))) return true;
  for (const catalogue of Object.values(catalogues)) {
    for (const key of TOKEN_ERRORS) {
      const source = lookup(catalogue, key);
      if (!source) continue;
      const pattern = escaped(source).replace(/\\\{[A-Za-z0-9_]+\\\}/g, '[\\s\\S]*');
      if (new RegExp(`^${pattern}$`).test(message)) return true;
    }
  }
  return false;
}

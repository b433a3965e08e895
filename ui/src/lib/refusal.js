// Whether a failed save was the back end refusing the hotkey: its parse and registration
// errors name the hotkey as sent, in whichever language the back end speaks.
import { catalogues } from './catalogues.js';
import { fill, lookup } from './text.js';

const HOTKEY_ERRORS = ['notify.hotkey.parse', 'notify.hotkey.register_failed'];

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

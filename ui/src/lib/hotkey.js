// The hotkey field's names: key values of keyboard events to hotkey key names, combinations to
// text, and hotkey texts to the chips that show them.

export const DEFAULT_HOTKEY = 'Cmd+Shift+Space';

const SAME = new Set(['Enter', 'Tab', 'Backspace', 'Delete', 'Home', 'End', 'PageUp', 'PageDown']);
const ARROWS = { ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right' };

// A key value of a keyboard event as a hotkey key name, or null.
export function keyName(key) {
  if (typeof key !== 'string') return null;
  if (key === ' ') return 'Space';
  if (SAME.has(key)) return key;
  if (key === 'Escape') return 'Esc';
  if (Object.hasOwn(ARROWS, key)) return ARROWS[key];
  if (/^[Ff][0-9]{1,2}$/.test(key)) return key.toUpperCase();
  if (key.length === 1) return key.toUpperCase();
  return null;
}

export const MODIFIER_ORDER = Object.freeze(['Cmd', 'Ctrl', 'Alt', 'Shift']);

// `held` is a set (or array) of modifier names.
export function comboText(held, key) {
  const mods = MODIFIER_ORDER.filter((m) => (held.has ? held.has(m) : held.includes(m)));
  return [...mods, ...(key ? [key] : [])].join('+');
}

const ALIASES = {
  CMD: 'Cmd', COMMAND: 'Cmd', SUPER: 'Cmd',
  CTRL: 'Ctrl', CONTROL: 'Ctrl',
  ALT: 'Alt', OPTION: 'Alt',
  SHIFT: 'Shift',
};

// The stored text calls the Super key "Cmd" (the settings format); on this desktop its name
// is Super, and the page says so wherever it shows a hotkey.
const SUPER_NAME = 'Super';

const SYMBOLS = {
  Cmd: SUPER_NAME, Ctrl: '⌃', Alt: '⌥', Shift: '⇧', Space: '␣ Space', Esc: '⎋', Enter: '⏎',
  Up: '↑', Down: '↓', Left: '←', Right: '→',
};

const parts = (text) => {
  const whole = String(text ?? '').trim();
  return whole === '' ? [] : whole.split('+').map((raw) => raw.trim());
};

export function hotkeyChips(text) {
  return parts(text).map((part) => {
    const alias = ALIASES[part.toUpperCase()];
    if (alias) return SYMBOLS[alias];
    const name = keyName(part) ?? part;
    return Object.hasOwn(SYMBOLS, name) ? SYMBOLS[name] : name;
  });
}

// A hotkey text as the page writes it in a sentence: the Super key by its name
// ("Cmd+Shift+Space" reads "Super+Shift+Space"), every other part as it stands.
export function hotkeyLabel(text) {
  return parts(text).map((part) => (ALIASES[part.toUpperCase()] === 'Cmd' ? SUPER_NAME : part)).join('+');
}

// Keys that are modifiers themselves, never the key of a combination. WebKitGTK calls the
// Super key "Super" (code OSLeft/OSRight) and leaves metaKey false; Chromium says "Meta".
// A layout switch held with modifiers (Alt+Shift on many desktops) is no key either.
const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Alt', 'Shift', 'OS', 'Super', 'Hyper', 'AltGraph',
  'GroupNext', 'GroupPrevious', 'GroupFirst', 'GroupLast']);
const SUPER_KEYS = new Set(['Meta', 'OS', 'Super']);
const SUPER_CODES = new Set(['MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']);

export const isSuperKey = (e) => SUPER_KEYS.has(e.key) || SUPER_CODES.has(e.code);

// Held modifiers of a key-down. `superHeld` is the field's own record of the Super key, since
// WebKitGTK never sets metaKey for it.
export function heldModifiers(e, superHeld = false) {
  const held = new Set();
  if (e.metaKey || superHeld) held.add('Cmd');
  if (e.ctrlKey) held.add('Ctrl');
  if (e.altKey) held.add('Alt');
  if (e.shiftKey) held.add('Shift');
  return held;
}

// The key names of keyName that the back end's hotkey grammar also takes: a Latin letter, a
// digit, its eleven punctuation keys, F1 to F24 and the named keys.
const NAMED_KEYS = new Set(['Space', 'Enter', 'Tab', 'Backspace', 'Delete', 'Esc', 'Home', 'End',
  'PageUp', 'PageDown', 'Up', 'Down', 'Left', 'Right']);
const GRAMMAR_CHARACTER = /^[A-Z0-9`\-=[\]\\;',./]$/;
const GRAMMAR_F_KEY = /^F(?:[1-9]|1[0-9]|2[0-4])$/;

const grammarKey = (name) =>
  NAMED_KEYS.has(name) || GRAMMAR_CHARACTER.test(name) || GRAMMAR_F_KEY.test(name);

// Where a letter or digit key sits, whatever the layout and Shift make it type.
const LETTER_OR_DIGIT_CODE = /^(?:Key([A-Z])|Digit([0-9]))$/;

// The key of a key-down as a hotkey key name: the character it types when the grammar takes
// that character, else the physical key for letters and digits, so that Ctrl+Alt+D on a
// Cyrillic layout (which types "в") and Ctrl+Shift+1 (which types "!") record D and 1. Null
// when neither names it (an "ü", a dead key, F25).
export function recordedKey(e) {
  const name = keyName(e.key);
  if (name !== null && grammarKey(name)) return name;
  const place = LETTER_OR_DIGIT_CODE.exec(typeof e.code === 'string' ? e.code : '');
  return place ? (place[1] ?? place[2]) : null;
}

// What a key-down means while recording: cancel, commit a text, show a pending text, or clear.
// `unnamed` marks a key held with modifiers that no hotkey can carry: it is refused and never
// becomes the value.
export function recordingStep(e, pending, superHeld = false) {
  if (e.key === 'Escape') return { cancel: true };
  if (e.key === 'Backspace') return { commit: DEFAULT_HOTKEY };
  if (e.key === 'Enter') return pending ? { commit: pending } : { cancel: true };
  const held = heldModifiers(e, superHeld);
  if (held.size === 0) return { pending: '' };
  if (MODIFIER_KEYS.has(e.key)) return { pending: comboText(held, null) };
  const key = recordedKey(e);
  if (!key) return { pending: comboText(held, null), unnamed: true };
  return { commit: comboText(held, key) };
}

// The keys that press a focused button. Held, they repeat: only the first press counts.
export const isPressKey = (e) => e.key === 'Enter' || e.key === ' ';
export const startsRecording = (e) => isPressKey(e) && !e.repeat;

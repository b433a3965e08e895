// The page's copy of the settings record: the same keys, order and defaults as the back end's.

export const DEFAULT_SETTINGS = Object.freeze({
  provider: 'openai',
  endpoint: '',
  token: '',
  model: 'whisper-1',
  language: '',
  hotkey: 'Cmd+Shift+Space',
  insertDelayMs: 50,
  autostart: false,
  theme: 'system',
  inputDevice: '',
  typingSpeedWpm: 40,
  statsEnabled: true,
  locale: 'auto',
});

// Fields that an older back end may leave out: they take their defaults when absent or null.
const FILLED_IN = ['theme', 'inputDevice', 'typingSpeedWpm', 'statsEnabled', 'locale'];

// The record after a load: the reply's values in record order. The other fields are taken as
// they come; one the reply lacks altogether keeps the value it had.
export function recordFromReply(reply, before = DEFAULT_SETTINGS) {
  const source = reply !== null && typeof reply === 'object' ? reply : {};
  const record = {};
  for (const key of Object.keys(DEFAULT_SETTINGS)) {
    const value = source[key];
    if (FILLED_IN.includes(key)) record[key] = value ?? DEFAULT_SETTINGS[key];
    else record[key] = Object.hasOwn(source, key) ? value : before[key];
  }
  return record;
}

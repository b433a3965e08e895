// The two checks that hold the autosave back. Each gives a catalogue key, or '' when the
// text passes.

export function validateEndpoint(endpoint) {
  const text = String(endpoint ?? '').trim();
  if (text === '') return '';
  let url;
  try {
    url = new URL(text);
  } catch {
    return 'ui.validation.endpoint_url';
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return 'ui.validation.endpoint_protocol';
  return '';
}

// The offline recogniser has no endpoint to check.
export function endpointCheck(record) {
  return record.provider === 'local' ? '' : validateEndpoint(record.endpoint);
}

export const MODIFIER_NAMES = Object.freeze([
  'ALT', 'OPTION', 'CTRL', 'CONTROL', 'CMD', 'COMMAND', 'SUPER', 'SHIFT',
  'COMMANDORCONTROL', 'COMMANDORCTRL', 'CMDORCTRL', 'CMDORCONTROL',
]);

// The first rule that fails wins. The key's name is not checked: the back end's parser is the
// final judge when the record is saved.
export function validateHotkey(hotkey) {
  const text = String(hotkey ?? '').trim();
  if (text === '') return 'ui.validation.hotkey_empty';
  const parts = text.split('+').map((p) => p.trim());
  if (parts.some((p) => p === '')) return 'ui.validation.hotkey_plus';
  const upper = parts.map((p) => p.toUpperCase());
  const isModifier = (p) => MODIFIER_NAMES.includes(p);
  const keys = upper.filter((p) => !isModifier(p));
  if (keys.length === upper.length) return 'ui.validation.hotkey_mods';
  if (keys.length === 0) return 'ui.validation.hotkey_key';
  if (keys.length > 1) return 'ui.validation.hotkey_one_key';
  if (isModifier(upper[upper.length - 1])) return 'ui.validation.hotkey_order';
  return '';
}

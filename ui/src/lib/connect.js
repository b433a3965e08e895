// The connection section's fixed lists and rules: provider cards, presets, recognition
// languages, the provider switch and when the advanced group asks to be open.

export const OPENAI_ENDPOINT = 'https://api.openai.com/v1';
export const DASHSCOPE_ENDPOINT =
  'https://dashscope-intl.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation';
export const OPENAI_MODEL = 'whisper-1';
export const QWEN_MODEL = 'qwen-audio-3.0-asr-flash';
export const TOKEN_SAMPLE = 'sk-...';

export const PROVIDERS = Object.freeze(['openai', 'qwen', 'google', 'local']);

export const RECOGNITION_LANGUAGES = Object.freeze([
  '', 'ru', 'en', 'es', 'fr', 'de', 'it', 'pt', 'pl', 'tr', 'uk', 'zh', 'ja',
]);

export const languageKey = (code) => (code === '' ? 'ui.lang.auto' : `ui.lang.${code}`);

const trimmed = (v) => String(v ?? '').trim();

// Fields that still hold a preset (or nothing) follow the new provider; typed values stay.
// Edits `record` in place; the card that is already selected changes nothing.
export function switchProvider(record, id) {
  if (record.provider === id) return;
  record.provider = id;
  const endpoint = trimmed(record.endpoint);
  const model = trimmed(record.model);
  if (id === 'qwen') {
    if (endpoint === '' || endpoint === OPENAI_ENDPOINT) record.endpoint = DASHSCOPE_ENDPOINT;
    if (model === '' || model === OPENAI_MODEL) record.model = QWEN_MODEL;
  } else if (id === 'google' || id === 'local') {
    if (['', OPENAI_ENDPOINT, DASHSCOPE_ENDPOINT].includes(endpoint)) record.endpoint = '';
    if (['', OPENAI_MODEL, QWEN_MODEL].includes(model)) record.model = '';
  } else if (id === 'openai') {
    // The OpenAI address is only a placeholder: the back end needs it typed in.
    if (endpoint === DASHSCOPE_ENDPOINT) record.endpoint = '';
    if (model === '' || model === QWEN_MODEL) record.model = OPENAI_MODEL;
  }
}

// Whether the advanced group should be open: while loading, on a failed endpoint check, or
// when anything in it differs from what the provider needs by default.
export function advancedWanted(record, loaded, endpointError) {
  if (!loaded || endpointError) return true;
  const endpoint = trimmed(record.endpoint);
  const model = trimmed(record.model);
  if (trimmed(record.token) !== '') return true;
  const custom = (value, preset) => value !== '' && value !== preset;
  switch (record.provider) {
    case 'openai':
      return custom(endpoint, OPENAI_ENDPOINT) || custom(model, OPENAI_MODEL);
    case 'qwen':
      return custom(endpoint, DASHSCOPE_ENDPOINT) || custom(model, QWEN_MODEL);
    case 'google':
      return endpoint !== '' || model !== '';
    default:
      return false;
  }
}

// Placeholders of the advanced group's fields for a provider.
export function placeholders(provider, t) {
  if (provider === 'google')
    return { endpoint: t('ui.endpoint.ph_none'), token: t('ui.token.ph_none'), model: t('ui.endpoint.ph_none') };
  if (provider === 'qwen') return { endpoint: DASHSCOPE_ENDPOINT, token: TOKEN_SAMPLE, model: QWEN_MODEL };
  return { endpoint: OPENAI_ENDPOINT, token: TOKEN_SAMPLE, model: OPENAI_MODEL };
}

export function languageTooltip(record, t) {
  if (record.provider === 'qwen') return t('ui.provider.hint_qwen');
  if (record.provider === 'google' && record.language === '') return t('ui.provider.hint_google_auto');
  return '';
}

// A rejected call, in the shape of a reply.
export const failedTest = (error) => ({ ok: false, text: null, latencyMs: 0, error });

// The result line and its tooltip. `text` is the page's text lookup ({t, formatNumber}).
export function testLine(result, text) {
  if (result.ok) {
    const success = text.t('ui.check.success', { ms: text.formatNumber(result.latencyMs ?? 0) });
    const said = result.text ?? '';
    return {
      line: `✓ ${success}${said ? `, ${said}` : ''}`,
      tooltip: said ? `${success}, «${said}»` : success,
    };
  }
  return { line: `✗ ${result.error ?? ''}`, tooltip: result.error ?? '' };
}

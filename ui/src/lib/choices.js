// The page's fixed lists: sections in navigation order, theme and interface-language choices.

export const SECTIONS = Object.freeze([
  { id: 'connect', icon: '🔌', titleKey: 'ui.section.connect' },
  { id: 'input', icon: '⌨️', titleKey: 'ui.section.input' },
  { id: 'autostart', icon: '🚀', titleKey: 'ui.section.autostart' },
  { id: 'check', icon: '🎙', titleKey: 'ui.section.check' },
  { id: 'stats', icon: '📈', titleKey: 'ui.section.stats' },
]);

export const THEMES = Object.freeze([
  { id: 'system', glyph: '◐' },
  { id: 'light', glyph: '☀' },
  { id: 'dark', glyph: '☾' },
]);

export const LOCALE_CHOICES = Object.freeze([
  { code: 'auto', textKey: 'ui.locale.auto' },
  { code: 'en', textKey: 'ui.lang.en' },
  { code: 'ru', textKey: 'ui.lang.ru' },
  { code: 'zh', textKey: 'ui.lang.zh' },
]);

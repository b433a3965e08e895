// The back end's own catalogue files: one source for every text, in both worlds.
import en from '../../../locales/en.json' with { type: 'json' };
import ru from '../../../locales/ru.json' with { type: 'json' };
import zh from '../../../locales/zh.json' with { type: 'json' };

export const catalogues = Object.freeze({ en, ru, zh });

// The page's text lookup. Every text read through it is shown anew when the language changes,
// because reading `locale` inside a template makes that template depend on it.
import { catalogues } from './catalogues.js';
import { formatFixed, formatNumber, pluralWord, translate } from './text.js';

let locale = $state('en');

export const pageText = {
  get locale() {
    return locale;
  },
  // Only the root layout calls this, with the back end's language code.
  setLocale(code) {
    if (typeof code === 'string' && code !== '') locale = code;
  },
  t: (key, values) => translate(catalogues, locale, key, values),
  plural: (key, n) => pluralWord(catalogues, locale, key, n),
  formatNumber: (n) => formatNumber(locale, n),
  formatFixed: (n, digits = 1) => formatFixed(locale, n, digits),
};

export const t = pageText.t;

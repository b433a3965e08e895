// Text lookup over the catalogues, free of any page state so it can be tested on its own.
// `catalogues` maps a language code to its key tree; every other code reads English.

function isTree(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The non-empty text under a dotted key, or undefined. Only own members count, so keys such
// as "constructor" never reach the object prototype.
export function lookup(catalogue, key) {
  let node = catalogue;
  for (const segment of String(key).split('.')) {
    if (!isTree(node) || !Object.hasOwn(node, segment)) return undefined;
    node = node[segment];
  }
  return typeof node === 'string' && node !== '' ? node : undefined;
}

function catalogueFor(catalogues, locale) {
  return Object.hasOwn(catalogues, locale) ? catalogues[locale] : catalogues.en;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// One pass: a value put in is never searched again.
export function fill(text, values) {
  if (values == null) return text;
  return text.replace(PLACEHOLDER, (whole, name) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole);
}

export function translate(catalogues, locale, key, values) {
  const text =
    lookup(catalogueFor(catalogues, locale), key) ?? lookup(catalogues.en, key) ?? String(key);
  return fill(text, values);
}

// Intl wants a well-formed tag; a code it refuses reads as English.
function intlLocale(locale) {
  try {
    return Intl.getCanonicalLocales(locale)[0] ?? 'en';
  } catch {
    return 'en';
  }
}

export function pluralCategory(locale, n) {
  return new Intl.PluralRules(intlLocale(locale)).select(Number(n));
}

// The word form alone. The category is the current language's, also when falling back to
// English (so "zh" with 1 gives the English "other" form).
export function pluralWord(catalogues, locale, key, n) {
  const category = pluralCategory(locale, n);
  for (const catalogue of [catalogueFor(catalogues, locale), catalogues.en]) {
    const word = lookup(catalogue, `${key}.${category}`) ?? lookup(catalogue, `${key}.other`);
    if (word !== undefined) return word;
  }
  return String(key);
}

export function formatNumber(locale, n) {
  return new Intl.NumberFormat(intlLocale(locale), { maximumFractionDigits: 3 }).format(n);
}

export function formatFixed(locale, n, digits = 1) {
  return new Intl.NumberFormat(intlLocale(locale), {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(n);
}

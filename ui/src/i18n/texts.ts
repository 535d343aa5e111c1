// The current language and the lookup of texts with "{name}" placeholders.
import { cs } from './cs';
import { en, type TextKey } from './en';

export type { TextKey };
export type Vars = Record<string, string | number>;

let language = 'cs';

export function setLanguage(lang: string): void {
  language = lang;
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

export function currentLanguage(): string {
  return language;
}

export function table(lang: string = language): Record<TextKey, string> {
  return lang === 'en' ? en : cs;
}

// Placeholders without a value become nothing.
export function fill(template: string, vars: Vars = {}): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : '',
  );
}

export function t(key: TextKey, vars?: Vars): string {
  return fill(table()[key], vars);
}

// BCP 47 tag of the current language for dates and numbers.
export function locale(): string {
  return language === 'cs' ? 'cs-CZ' : 'en-GB';
}

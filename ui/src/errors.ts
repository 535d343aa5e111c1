// How the interface reads an error value of any shape.
import { isObject } from './catalog/read';
import { t } from './i18n/texts';

function describe(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean' || typeof v === 'bigint') return String(v);
  return '';
}

// The error's "message" as text when it has one, else the error itself as text. A value with
// nothing readable (null, an empty object) gives the empty text, which the caller replaces with
// a general message rather than showing "null" or "[object Object]".
export function errorMessage(e: unknown): string {
  if (isObject(e) && 'message' in e) {
    const m = describe(e.message);
    if (m !== '') return m;
  }
  if (e instanceof Error) return e.message;
  if (isObject(e)) {
    if ('code' in e) return describe(e.code);
    return '';
  }
  return describe(e);
}

export function errorCode(e: unknown): string {
  return isObject(e) && 'code' in e ? describe(e.code) : '';
}

// The message to show: the error's own, or a general text when it carries nothing readable.
export const readable = (e: unknown): string => errorMessage(e) || t('error_unknown');

// Dates, times and sizes in the current language's locale.
import { locale } from '../i18n/texts';

// A text with no time of day ("2024-05-01", "2024-05", "2024") names a calendar date, which is
// that date in every time zone: JavaScript reads it as UTC midnight, so it is shown in UTC.
const dateOnly = /^\d{4}(-\d{2}){0,2}$/;

function toDate(v: string | number): { date: Date; timeZone?: string } {
  if (typeof v === 'number') return { date: new Date(v * 1000) };
  return dateOnly.test(v) ? { date: new Date(v), timeZone: 'UTC' } : { date: new Date(v) };
}

const valid = (d: Date) => !Number.isNaN(d.getTime());

// Unix seconds or a web-standard date text; day, abbreviated month name and year in the locale's
// order. Czech locale data writes the month of a short date as a number, so the order and the
// separators come from the long form and the month is the locale's abbreviated name.
export function formatDate(v: string | number | null): string {
  if (v === null) return '';
  const { date, timeZone } = toDate(v);
  if (!valid(date)) return String(v);
  const zone = timeZone === undefined ? {} : { timeZone };
  const month = new Intl.DateTimeFormat(locale(), { month: 'short', ...zone }).format(date);
  return new Intl.DateTimeFormat(locale(), { day: 'numeric', month: 'long', year: 'numeric', ...zone })
    .formatToParts(date)
    .map((part) => (part.type === 'month' ? month : part.value))
    .join('');
}

// A plain calendar date shows as a date; anything else with hour and minute.
export function formatDateTime(v: string | number | null): string {
  if (v === null) return '';
  if (typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v)) return formatDate(v);
  const { date, timeZone } = toDate(v);
  if (!valid(date)) return String(v);
  return new Intl.DateTimeFormat(locale(), {
    day: 'numeric',
    month: 'numeric',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    ...(timeZone === undefined ? {} : { timeZone }),
  }).format(date);
}

// The time of day of a moment in milliseconds in the locale's own time format: hour and minute,
// or in full with seconds.
export function formatTime(ms: number, form: 'short' | 'full' = 'short'): string {
  const timeStyle = form === 'short' ? 'short' : 'medium';
  return new Intl.DateTimeFormat(locale(), { timeStyle }).format(new Date(ms));
}

export function formatSize(bytes: number): string {
  if (bytes >= 1e9) {
    const gb = new Intl.NumberFormat(locale(), { maximumFractionDigits: 1 }).format(bytes / 1e9);
    return `${gb} GB`;
  }
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}

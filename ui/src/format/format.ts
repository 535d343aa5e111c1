// Dates and sizes in the current language's locale.
import { locale } from '../i18n/texts';

function toDate(v: string | number): Date {
  return typeof v === 'number' ? new Date(v * 1000) : new Date(v);
}

const valid = (d: Date) => !Number.isNaN(d.getTime());

// Unix seconds or a web-standard date text; day, short month and year.
export function formatDate(v: string | number | null): string {
  if (v === null) return '';
  const d = toDate(v);
  if (!valid(d)) return String(v);
  return new Intl.DateTimeFormat(locale(), {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
  }).format(d);
}

// A plain calendar date shows as a date; anything else with hour and minute.
export function formatDateTime(v: string | number | null): string {
  if (v === null) return '';
  if (typeof v === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(v)) return formatDate(v);
  const d = toDate(v);
  if (!valid(d)) return String(v);
  return new Intl.DateTimeFormat(locale(), {
    day: 'numeric',
    month: 'numeric',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  }).format(d);
}

export function formatSize(bytes: number): string {
  if (bytes >= 1e9) {
    const gb = new Intl.NumberFormat(locale(), { maximumFractionDigits: 1 }).format(bytes / 1e9);
    return `${gb} GB`;
  }
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}

// Hour and minute in the system's own time format.
export function formatClock(ms: number): string {
  return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

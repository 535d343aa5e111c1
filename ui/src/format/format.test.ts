import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/texts';
import { formatDate, formatDateTime, formatSize } from './format';
import { compareVersions, updateKind } from './version';

afterEach(() => setLanguage('cs'));

describe('size', () => {
  it.each([
    ['en', 999_999_999, '1000 MB'],
    ['en', 1_500_000_000, '1.5 GB'],
    ['cs', 1_500_000_000, '1,5 GB'],
    ['en', 0, '1 MB'],
    ['en', 400_000, '1 MB'],
    ['en', 212_000, '1 MB'],
    ['en', 2_600_000, '3 MB'],
    ['en', 1_000_000_000, '1 GB'],
    ['en', 12_345_000_000, '12.3 GB'],
  ])('in %s, %d bytes read %s', (lang, bytes, text) => {
    setLanguage(lang);
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('dates', () => {
  it.each([
    ['en', '2026-11-20', '20 Nov 2026'],
    ['cs', '2026-11-20', '20. 11. 2026'],
  ])('a calendar date in %s', (lang, v, text) => {
    setLanguage(lang);
    // Czech short month names vary between ICU versions; the day and year order is what counts.
    const shown = formatDate(v);
    if (lang === 'en') expect(shown).toBe(text);
    else expect(shown).toMatch(/^20\. .+ 2026$/);
    expect(formatDateTime(v)).toBe(shown);
  });

  it('reads numbers as Unix seconds', () => {
    setLanguage('en');
    expect(formatDate(Date.UTC(2026, 0, 15, 12) / 1000)).toBe('15 Jan 2026');
  });

  it('shows hour and minute for a date-time text', () => {
    setLanguage('en');
    const shown = formatDateTime('2026-11-20T08:05:00');
    expect(shown).toMatch(/20\/11\/2026/);
    expect(shown).toMatch(/08:05/);
  });

  it('shows an unreadable date as it stands rather than "Invalid Date"', () => {
    expect(formatDate('soon')).toBe('soon');
    expect(formatDateTime('soon')).toBe('soon');
  });
});

describe('version order', () => {
  it.each([
    ['1.2.0-beta', '1.2.0', -1],
    ['1.10', '1.9', 1],
    ['2.0.0+build5', '2.0.0', 0],
    ['1.2', '1.2.0', 0],
    ['1.2.0-beta.2', '1.2.0-beta.10', 1], // pre-release parts compare as plain texts
    ['2.5.0-beta.2', '2.4.1', 1],
    ['1.x.3', '1.0.3', 0],
    ['1.0.0-rc-1', '1.0.0-rc', 1],
    ['', '0', 0],
  ])('%s against %s is %d', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(-order || 0);
  });
});

describe('kind of update', () => {
  it.each([
    ['1.4.2', '1.5.0', 'minor'],
    ['1.4.2', '2.0.0', 'major'],
    ['1.4.2', '1.4.3', 'patch'],
    ['2.4.1', '2.5.0-beta.2', 'minor'],
    ['1.4', '1.4.0+7', 'patch'],
  ])('from %s to %s is %s', (from, to, kind) => {
    expect(updateKind(from, to)).toBe(kind);
  });
});

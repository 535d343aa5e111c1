import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLanguage } from '../i18n/texts';
import { formatDate, formatDateTime, formatSize, formatTime } from './format';
import { compareVersions, updateKind } from './version';

afterEach(() => {
  setLanguage('cs');
  vi.unstubAllEnvs();
});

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
    ['cs', '2026-11-20', '20. lis 2026'],
    ['en', '2026-05-01T10:00:00', '1 May 2026'],
    ['cs', '2026-05-01T10:00:00', '1. kvě 2026'],
  ])('in %s, %s reads %s, with the abbreviated month name', (lang, v, text) => {
    setLanguage(lang);
    expect(formatDate(v)).toBe(text);
  });

  it('reads numbers as Unix seconds', () => {
    setLanguage('en');
    expect(formatDate(Date.UTC(2026, 0, 15, 12) / 1000)).toBe('15 Jan 2026');
  });

  it('shows hour and minute for a date-time text, in the current language', () => {
    setLanguage('en');
    expect(formatDateTime('2026-11-20T08:05:00')).toBe('20/11/2026, 08:05');
    setLanguage('cs');
    expect(formatDateTime('2026-11-20T08:05:00')).toBe('20. 11. 2026 08:05');
  });

  it('shows an unreadable date as it stands rather than "Invalid Date"', () => {
    expect(formatDate('soon')).toBe('soon');
    expect(formatDateTime('soon')).toBe('soon');
  });
});

// Node's Date and Intl follow TZ as soon as it changes.
describe.each(['UTC', 'America/Los_Angeles', 'Pacific/Honolulu', 'Asia/Tokyo', 'Pacific/Kiritimati'])(
  'in the time zone %s',
  (zone) => {
    beforeEach(() => void vi.stubEnv('TZ', zone));

    it.each([
      ['en', '1 May 2024'],
      ['cs', '1. kvě 2024'],
    ])('a calendar date in %s is that date', (lang, text) => {
      setLanguage(lang);
      expect(formatDate('2024-05-01')).toBe(text);
      expect(formatDateTime('2024-05-01')).toBe(text);
    });

    it('a moment is shown in the local time zone', () => {
      setLanguage('en');
      const noonUtc = Date.UTC(2024, 4, 1, 12) / 1000;
      const local = new Date(noonUtc * 1000).toLocaleDateString('en-GB', { day: 'numeric' });
      expect(formatDate(noonUtc)).toBe(`${local} May 2024`);
    });
  },
);

describe('time of day', () => {
  beforeEach(() => void vi.stubEnv('TZ', 'UTC'));
  const morning = Date.UTC(2026, 10, 20, 6, 43, 9);
  const evening = Date.UTC(2026, 10, 20, 18, 5, 0);

  it.each([
    ['cs', morning, 'short', '6:43'],
    ['cs', evening, 'short', '18:05'],
    ['cs', morning, 'full', '6:43:09'],
    ['en', morning, 'short', '06:43'],
    ['en', evening, 'short', '18:05'],
    ['en', evening, 'full', '18:05:00'],
  ] as const)('in %s, %d in %s form reads %s', (lang, ms, form, text) => {
    setLanguage(lang);
    expect(formatTime(ms, form)).toBe(text);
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

import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../i18n/texts';
import type { Product, ReleaseNote } from '../../types';
import { groupByDay, newsEntries, newsLimit } from './timeline';

afterEach(() => setLanguage('cs'));

const note = (version: string, published_at: string | null, channel = 'stable'): ReleaseNote => ({
  version,
  channel,
  published_at,
  notes: `notes ${version}`,
});

function product(id: string, history: ReleaseNote[]): Product {
  return {
    id,
    name: id,
    tagline: '',
    description: '',
    accent: '#123456',
    icon_url: '',
    images: [],
    features: [],
    platforms: [],
    variants: [],
    release: null,
    history,
    install: null,
    data: null,
  };
}

const summary = (entries: ReturnType<typeof newsEntries>) =>
  entries.map((e) => `${e.product.id} ${e.note.version}<${e.previous ?? '-'}`);

describe('news time line', () => {
  it('orders all products and the launcher newest first, each paired with its version before', () => {
    const catalog = [
      product('studio', [note('1.10.0', '2026-03-01'), note('1.9.0', '2026-01-10'), note('2.0.0', '2026-06-01')]),
      product('notes', [note('0.2', '2026-04-15T10:00:00Z')]),
    ];
    const launcher = [note('0.11.0', '2026-05-01'), note('0.10.0', '2026-02-01')];
    expect(summary(newsEntries(catalog, launcher))).toEqual([
      'studio 2.0.0<1.10.0',
      'kavelo 0.11.0<0.10.0',
      'notes 0.2<-',
      'studio 1.10.0<1.9.0',
      'kavelo 0.10.0<-',
      'studio 1.9.0<-',
    ]);
    const kavelo = newsEntries(catalog, launcher).find((e) => e.product.id === 'kavelo');
    expect(kavelo?.product.name).toBe('KAVELO');
  });

  it('pairs by version order even when the dates disagree, and puts undated notes last', () => {
    const catalog = [product('sketch', [note('2.0.0-beta', null, 'beta'), note('1.0.0', '2026-01-01'), note('2.0.0', '2025-12-01')])];
    expect(summary(newsEntries(catalog, []))).toEqual([
      'sketch 1.0.0<-',
      'sketch 2.0.0<2.0.0-beta',
      'sketch 2.0.0-beta<1.0.0',
    ]);
  });

  it(`keeps the newest ${newsLimit} entries`, () => {
    const many = Array.from({ length: 50 }, (_, i) => note(`1.${i}`, `2026-01-${String((i % 28) + 1).padStart(2, '0')}`));
    const entries = newsEntries([product('a', many), product('b', many)], many);
    expect(entries).toHaveLength(newsLimit);
    expect(entries.every((e) => e.note.published_at && e.note.published_at >= '2026-01-07')).toBe(true);
  });

  it('groups by the shown date in the order of each group’s first entry', () => {
    setLanguage('en');
    const catalog = [
      product('a', [note('1', '2026-03-02T23:00:00Z'), note('2', '2026-03-05T08:00:00Z')]),
      product('b', [note('1', '2026-03-05T07:00:00Z')]),
    ];
    const groups = groupByDay(newsEntries(catalog, []), (v) => String(v).slice(0, 10));
    expect(groups.map((g) => [g.date, g.entries.map((e) => `${e.product.id}${e.note.version}`)])).toEqual([
      ['2026-03-05', ['a2', 'b1']],
      ['2026-03-02', ['a1']],
    ]);
    expect(groupByDay([])).toEqual([]);
  });
});

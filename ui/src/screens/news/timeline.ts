// The release time line across products and the launcher: newest first, grouped by day.
import { releaseNotes } from '../../catalog/product-state';
import { formatDate } from '../../format/format';
import { compareVersions } from '../../format/version';
import type { Product, ReleaseNote } from '../../types';

export const newsLimit = 60;
export const launcherId = 'kavelo';

export interface NewsEntry {
  product: Product;
  note: ReleaseNote;
  previous: string | null;
}

export interface NewsGroup {
  date: string;
  entries: NewsEntry[];
}

// The launcher takes part as a product of its own; its accent is the interface's.
export function launcherProduct(notes: ReleaseNote[]): Product {
  return {
    id: launcherId,
    name: 'KAVELO',
    tagline: '',
    description: '',
    accent: '',
    icon_url: '',
    images: [],
    features: [],
    platforms: [],
    variants: [],
    release: null,
    history: notes,
    install: null,
    data: null,
  };
}

function time(v: string | number | null): number {
  if (v === null) return Number.NEGATIVE_INFINITY;
  const ms = typeof v === 'number' ? v * 1000 : Date.parse(v);
  return Number.isNaN(ms) ? Number.NEGATIVE_INFINITY : ms;
}

function entriesOf(product: Product, notes: ReleaseNote[]): NewsEntry[] {
  const sorted = [...notes].sort((a, b) => compareVersions(a.version, b.version));
  return sorted.map((note, i) => ({ product, note, previous: sorted[i - 1]?.version ?? null }));
}

export function newsEntries(catalog: Product[], launcherNotes: ReleaseNote[]): NewsEntry[] {
  const all = catalog.flatMap((p) => entriesOf(p, releaseNotes(p)));
  all.push(...entriesOf(launcherProduct(launcherNotes), launcherNotes));
  // A stable sort: entries of the same moment keep catalog and version order.
  return all
    .sort((a, b) => time(b.note.published_at) - time(a.note.published_at) || 0)
    .slice(0, newsLimit);
}

export function groupByDay(entries: NewsEntry[], format = formatDate): NewsGroup[] {
  const groups: NewsGroup[] = [];
  const byDate = new Map<string, NewsGroup>();
  for (const e of entries) {
    const date = format(e.note.published_at);
    let g = byDate.get(date);
    if (!g) {
      g = { date, entries: [] };
      byDate.set(date, g);
      groups.push(g);
    }
    g.entries.push(e);
  }
  return groups;
}

// What a screen knows about one product, derived from the shell state each time it is drawn.
import { isNewer } from '../format/version';
import type { Installed, InstalledMap, Product, Progress, ReleaseNote, Session } from '../types';

export interface ProductState {
  inst: Installed | null;
  update: boolean;
  prog: Progress | null;
  busy: boolean;
  broken: boolean;
}

const finished = new Set(['done', 'error', 'cancelled']);

export function productState(
  product: Product,
  inst: Installed | undefined,
  prog: Progress | undefined,
): ProductState {
  const release = product.release;
  return {
    inst: inst ?? null,
    update: Boolean(inst && release && isNewer(release.version, inst.version)),
    prog: prog ?? null,
    busy: Boolean(prog && !finished.has(prog.phase)),
    broken: Boolean(inst && !inst.intact),
  };
}

export function fitsComputer(product: Product, session: Pick<Session, 'os' | 'arch'>): boolean {
  if (product.platforms.length === 0) return true;
  return product.platforms.some(
    (p) => p.os === session.os && (p.arch.includes(session.arch) || p.arch.includes('universal')),
  );
}

// Catalog products that are installed and whose release is newer than the installed version.
export function pendingUpdates(catalog: Product[], installed: InstalledMap): Product[] {
  return catalog.filter((p) => {
    const inst = installed[p.id];
    return Boolean(inst && p.release && isNewer(p.release.version, inst.version));
  });
}

export function releaseNotes(product: Product): ReleaseNote[] {
  if (product.history.length > 0) return product.history;
  const r = product.release;
  if (r && r.changelog !== '') {
    return [
      { version: r.version, channel: r.channel, published_at: r.published_at, notes: r.changelog },
    ];
  }
  return [];
}

// Two letters for the icon when there is no image: the name without a leading word "KAVELO".
export function monogram(name: string): string {
  const rest = name.replace(/^kavelo(\s+|$)/i, '');
  const letters = Array.from(rest === '' ? name : rest).slice(0, 2).join('');
  return letters.toUpperCase();
}

// What a screen knows about one product, derived from the shell state each time it is drawn.
import { isNewer } from '../format/version';
import type {
  Installed,
  InstalledMap,
  Product,
  ProductWork,
  Progress,
  ReleaseNote,
  Session,
} from '../types';

export interface ProductState {
  inst: Installed | null;
  update: boolean;
  prog: Progress | null;
  busy: boolean;
  broken: boolean;
  // An action was asked for and is not over yet (it may not have sent progress so far).
  acting: boolean;
  // Its files are being checked; the other actions wait.
  verifying: boolean;
}

const finished = new Set(['done', 'error', 'cancelled']);

export function productState(
  product: Product,
  inst: Installed | undefined,
  prog: Progress | undefined,
  acting?: ProductWork,
): ProductState {
  const release = product.release;
  return {
    inst: inst ?? null,
    update: Boolean(inst && release && isNewer(release.version, inst.version)),
    prog: prog ?? null,
    busy: Boolean(prog && !finished.has(prog.phase)),
    broken: Boolean(inst && !inst.intact),
    acting: acting !== undefined,
    verifying: acting === 'verify',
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

// The pending updates that run without a click of their own: automatic updates and "Update
// all" pass held products by; each still updates with its own button.
export function updatesToRun(catalog: Product[], installed: InstalledMap): Product[] {
  return pendingUpdates(catalog, installed).filter((p) => !installed[p.id]?.held);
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

function luminance(hex: string): number | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(hex.trim());
  if (!m || !m[1]) return null;
  const h = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  const channel = (i: number) => {
    const c = parseInt(h.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}

// Letters on a product's accent colour: white or dark, whichever reads better.
export function textOn(accent: string): string {
  const l = luminance(accent);
  if (l === null) return '#fff';
  const dark = luminance('#0e1320') ?? 0;
  return (1.05 / (l + 0.05) >= (l + 0.05) / (dark + 0.05)) ? '#fff' : '#0e1320';
}

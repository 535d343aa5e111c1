// Readers that turn replies of unknown shape into the interface's records. A member of the wrong
// type reads as its empty value, so a malformed catalog entry can never break a screen.
import type {
  Installed,
  InstalledMap,
  LauncherUpdate,
  Phase,
  Platform,
  Product,
  Progress,
  Release,
  ReleaseNote,
  Session,
  StaleCatalog,
  Support,
  Variant,
  VerifyResult,
} from '../types';

type Obj = Record<string, unknown>;

export function isObject(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const stamp = (v: unknown): number | null =>
  typeof v === 'number' && Number.isFinite(v) ? v : null;
const when = (v: unknown): string | number | null =>
  typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)) ? v : null;
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === 'string');

function readPlatform(v: unknown): Platform | null {
  if (!isObject(v)) return null;
  return { os: text(v.os), arch: texts(v.arch) };
}

export function readRelease(v: unknown): Release | null {
  if (!isObject(v) || typeof v.version !== 'string') return null;
  return {
    version: v.version,
    channel: text(v.channel) || 'stable',
    published_at: when(v.published_at),
    size_bytes: count(v.size_bytes),
    changelog: text(v.changelog),
  };
}

export function readNote(v: unknown): ReleaseNote | null {
  if (!isObject(v) || typeof v.version !== 'string') return null;
  return {
    version: v.version,
    channel: text(v.channel) || 'stable',
    published_at: when(v.published_at),
    notes: text(v.notes),
  };
}

function readVariant(v: unknown): Variant | null {
  if (!isObject(v)) return null;
  return { name: text(v.name), description: text(v.description) };
}

const present = <T>(x: T | null): x is T => x !== null;

export function readProduct(v: unknown): Product | null {
  if (!isObject(v) || typeof v.id !== 'string' || v.id === '') return null;
  return {
    id: v.id,
    name: text(v.name) || v.id,
    tagline: text(v.tagline),
    description: text(v.description),
    accent: text(v.accent),
    icon_url: text(v.icon_url),
    images: texts(v.images),
    features: texts(v.features),
    platforms: list(v.platforms).map(readPlatform).filter(present),
    variants: list(v.variants).map(readVariant).filter(present),
    release: readRelease(v.release),
    history: list(v.history).map(readNote).filter(present),
    install: v.install ?? null,
    data: v.data ?? null,
  };
}

export function readProducts(v: unknown): Product[] {
  return list(v).map(readProduct).filter(present);
}

export interface CatalogReply {
  products: Product[];
  online: boolean;
  launcherNotes: ReleaseNote[];
  support: Support | null;
  stale: StaleCatalog | null;
}

// Relative image addresses of the catalog are relative to the API base.
export function absoluteUrl(address: string, apiUrl: string): string {
  if (address === '' || /^https?:/i.test(address)) return address;
  return apiUrl + address;
}

export function readCatalog(v: unknown, apiUrl: string): CatalogReply {
  const c = isObject(v) ? v : {};
  const products = readProducts(c.products).map((p) => ({
    ...p,
    icon_url: absoluteUrl(p.icon_url, apiUrl),
    images: p.images.map((i) => absoluteUrl(i, apiUrl)),
  }));
  const launcher = isObject(c.launcher) ? c.launcher : {};
  const support = isObject(c.support)
    ? { email: text(c.support.email), web: text(c.support.web) }
    : null;
  return {
    products,
    online: c.online !== false,
    launcherNotes: list(launcher.history).map(readNote).filter(present),
    support,
    stale: c.stale === true ? { expires_at: text(c.expires_at) || null } : null,
  };
}

export function readInstalled(v: unknown): InstalledMap {
  const out: InstalledMap = {};
  if (!isObject(v)) return out;
  for (const [id, entry] of Object.entries(v)) {
    if (!isObject(entry)) continue;
    const record: Installed = {
      version: text(entry.version),
      installed_at: stamp(entry.installed_at),
      last_launched_at: stamp(entry.last_launched_at),
      install_dir: text(entry.install_dir),
      intact: entry.intact !== false,
      kept:
        isObject(entry.kept) && typeof entry.kept.version === 'string'
          ? { version: entry.kept.version, channel: text(entry.kept.channel) || 'stable' }
          : null,
      held: entry.held === true,
    };
    out[id] = record;
  }
  return out;
}

// The releases of `product_releases`, in the order received (newest first).
export function readReleases(v: unknown): Release[] {
  return list(v).map(readRelease).filter(present);
}

export function readSizes(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!isObject(v)) return out;
  for (const [id, bytes] of Object.entries(v)) if (typeof bytes === 'number') out[id] = bytes;
  return out;
}

const phases: readonly Phase[] = [
  'resolving',
  'downloading',
  'verifying',
  'installing',
  'done',
  'error',
  'cancelled',
];

export function readProgress(v: unknown): Progress | null {
  if (!isObject(v) || typeof v.product_id !== 'string') return null;
  const phase = phases.find((p) => p === v.phase);
  if (!phase) return null;
  return {
    product_id: v.product_id,
    phase,
    received: count(v.received),
    total: count(v.total),
    message: text(v.message),
  };
}

export function readLauncherUpdate(v: unknown): LauncherUpdate | null {
  if (!isObject(v) || typeof v.version !== 'string') return null;
  return { version: v.version, notes: text(v.notes) };
}

export function readSession(v: unknown): Session {
  const s = isObject(v) ? v : {};
  const profile = isObject(s.profile)
    ? { name: text(s.profile.name), email: text(s.profile.email) }
    : null;
  return {
    signed_in: s.signed_in === true,
    mode: text(s.mode),
    os: text(s.os),
    arch: text(s.arch),
    api_url: text(s.api_url),
    launcher_version: text(s.launcher_version),
    profile,
  };
}

// A reply that is not the three lists reads as nothing: an unreadable answer must never show as
// "all files intact".
export function readVerifyResult(v: unknown): VerifyResult | null {
  if (!isObject(v)) return null;
  const { missing, changed, extra } = v;
  if (!Array.isArray(missing) || !Array.isArray(changed) || !Array.isArray(extra)) return null;
  return { missing: texts(missing), changed: texts(changed), extra: texts(extra) };
}

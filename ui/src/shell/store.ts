// The shell state: one observable record that the screens draw from.
import type {
  InstalledMap,
  LauncherUpdate,
  Product,
  ProductAction,
  ProductWork,
  ActOptions,
  Progress,
  ReleaseNote,
  ScreenId,
  Session,
  Settings,
  StaleCatalog,
  Support,
  VerifyResult,
} from '../types';

export interface Toast {
  id: number;
  text: string;
  kind: 'ok' | 'bad';
}

export interface RunningRequest {
  product: Product;
  action: ProductAction;
  options: ActOptions;
}

// A verification that found files differing from the installed version, waiting to be shown.
export interface VerifyReport {
  product: Product;
  result: VerifyResult;
}

export interface ShellData {
  session: Session;
  settings: Settings;
  catalog: Product[];
  installed: InstalledMap;
  progress: Record<string, Progress>;
  launcherNotes: ReleaseNote[];
  launcherUpdate: LauncherUpdate | null;
  online: boolean;
  checkedAt: number | null;
  screen: ScreenId;
  selected: string | null;
  support: Support | null;
  sizes: Record<string, number>;
  toasts: Toast[];
  autoRun: boolean;
  running: RunningRequest | null;
  // Product actions asked for and not yet over, by product id: their buttons are disabled from
  // the click on, before the first progress event arrives.
  acting: Record<string, ProductWork>;
  updatingAll: boolean;
  launcherUpdating: boolean;
  // Damage reports in the order the verifications ended; the first one is shown.
  verifyReports: VerifyReport[];
  // Set while the last loaded catalog is past its signed expiry.
  staleCatalog: StaleCatalog | null;
  // The expiry whose banner the user hid; hidden until the shell starts afresh, a renewed
  // catalog arrives, or one with another expiry.
  staleHidden: string | null;
}

type Patch = Partial<ShellData> | ((d: ShellData) => Partial<ShellData>);

// Writes of work started under one session; once the state starts afresh they are dropped.
export interface Scope {
  set(patch: Patch): void;
  live(): boolean;
}

export class Store {
  private data: ShellData;
  private generation = 0;
  private readonly listeners = new Set<() => void>();

  constructor(initial: ShellData) {
    this.data = initial;
  }

  get(): ShellData {
    return this.data;
  }

  set(patch: Patch): void {
    const p = typeof patch === 'function' ? patch(this.data) : patch;
    this.data = { ...this.data, ...p };
    for (const l of this.listeners) l();
  }

  // The state starts afresh (a session ended or began); late results of earlier work are dropped.
  reset(data: ShellData): void {
    this.generation++;
    this.data = data;
    for (const l of this.listeners) l();
  }

  scope(): Scope {
    const generation = this.generation;
    const live = () => this.generation === generation;
    return {
      set: (patch) => {
        if (live()) this.set(patch);
      },
      live,
    };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export const isStatic = (s: Session) => s.mode === 'static';

// The shell's state when only the settings and the session are known yet: at start, and again
// whenever the user signs out or in.
export function startingData(
  session: Session,
  settings: Settings,
  catalog: Product[],
  screen: ScreenId = isStatic(session) ? 'products' : 'home',
): ShellData {
  return {
    session,
    settings,
    catalog,
    installed: {},
    progress: {},
    launcherNotes: [],
    launcherUpdate: null,
    online: true,
    checkedAt: null,
    screen,
    selected: null,
    support: null,
    sizes: {},
    toasts: [],
    autoRun: false,
    running: null,
    acting: {},
    updatingAll: false,
    launcherUpdating: false,
    verifyReports: [],
    staleCatalog: null,
    staleHidden: null,
  };
}

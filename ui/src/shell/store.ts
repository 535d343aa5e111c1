// The shell state: one observable record that the screens draw from.
import type {
  InstalledMap,
  LauncherUpdate,
  Product,
  ProductAction,
  ActOptions,
  Progress,
  ReleaseNote,
  ScreenId,
  Session,
  Settings,
  Support,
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
}

export class Store {
  private data: ShellData;
  private readonly listeners = new Set<() => void>();

  constructor(initial: ShellData) {
    this.data = initial;
  }

  get(): ShellData {
    return this.data;
  }

  set(patch: Partial<ShellData> | ((d: ShellData) => Partial<ShellData>)): void {
    const p = typeof patch === 'function' ? patch(this.data) : patch;
    this.data = { ...this.data, ...p };
    for (const l of this.listeners) l();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

// The shell's state when only the settings and the session are known yet.
export function startingData(
  session: Session,
  settings: Settings,
  catalog: Product[],
  screen: ScreenId,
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
  };
}

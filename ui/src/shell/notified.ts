// Notification keys already announced, kept across restarts so each version is announced once.
export const notifiedKey = 'kavelo.notified';
const keep = 200;

export interface KeyStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem?(key: string): void;
}

export function readAnnounced(store: KeyStore): string[] {
  try {
    const v: unknown = JSON.parse(store.getItem(notifiedKey) ?? '[]');
    return Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

// Marks the keys not yet announced and returns them; only the last 200 keys are kept.
export function announce(store: KeyStore, keys: string[]): string[] {
  const known = readAnnounced(store);
  const fresh = keys.filter((k, i) => !known.includes(k) && keys.indexOf(k) === i);
  if (fresh.length > 0) {
    try {
      store.setItem(notifiedKey, JSON.stringify([...known, ...fresh].slice(-keep)));
    } catch {
      // Storage full or refused: the keys may be announced again, which is harmless.
    }
  }
  return fresh;
}

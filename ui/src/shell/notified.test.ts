import { describe, expect, it } from 'vitest';
import { announce, notifiedKey, readAnnounced } from './notified';

function memory(initial?: string) {
  const m = new Map<string, string>();
  if (initial !== undefined) m.set(notifiedKey, initial);
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
  };
}

describe('announced keys', () => {
  it('announce each key once, also for a later reader of the same storage', () => {
    const store = memory();
    expect(announce(store, ['studio@2.4.1', 'launcher@1.0'])).toEqual(['studio@2.4.1', 'launcher@1.0']);
    expect(announce(store, ['studio@2.4.1', 'notes@1.8.0'])).toEqual(['notes@1.8.0']);
    expect(readAnnounced(store)).toEqual(['studio@2.4.1', 'launcher@1.0', 'notes@1.8.0']);
  });

  it('keep only the last 200 keys', () => {
    const store = memory();
    announce(store, Array.from({ length: 199 }, (_, i) => `p${i}@1`));
    announce(store, ['new@1', 'newer@1']);
    const kept = readAnnounced(store);
    expect(kept).toHaveLength(200);
    expect(kept[0]).toBe('p1@1');
    expect(kept.at(-1)).toBe('newer@1');
    expect(announce(store, ['p0@1'])).toEqual(['p0@1']);
  });

  it.each([['not json'], ['{"a":1}'], ['[1, "k@1", null]']])('read damaged storage %s', (raw) => {
    const store = memory(raw);
    expect(announce(store, ['k@1']).length).toBe(raw.includes('k@1') ? 0 : 1);
  });

  it('announce a key given twice in one batch once', () => {
    expect(announce(memory(), ['a@1', 'a@1'])).toEqual(['a@1']);
  });
});

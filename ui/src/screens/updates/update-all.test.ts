import { describe, expect, it } from 'vitest';
import type { Product } from '../../types';
import { updateAll } from './updates-screen';

describe('update all', () => {
  it('runs one update at a time, in order, and goes on after a failure', async () => {
    const log: string[] = [];
    let running = 0;
    const act = async (p: Product) => {
      running++;
      log.push(`start ${p.id} (${running} running)`);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      log.push(`end ${p.id}`);
      if (p.id === 'b') throw new Error('failed');
    };
    await updateAll([{ id: 'a' }, { id: 'b' }, { id: 'c' }] as Product[], act);
    expect(log).toEqual([
      'start a (1 running)',
      'end a',
      'start b (1 running)',
      'end b',
      'start c (1 running)',
      'end c',
    ]);
  });
});

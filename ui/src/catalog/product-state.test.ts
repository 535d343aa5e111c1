import { describe, expect, it } from 'vitest';
import type { InstalledMap, Product } from '../types';
import {
  fitsComputer,
  monogram,
  pendingUpdates,
  productState,
  releaseNotes,
  textOn,
  updatesToRun,
} from './product-state';
import { readCatalog, readInstalled, readProduct } from './read';

const product = (over: Record<string, unknown>): Product => {
  const p = readProduct({ id: 'studio', name: 'Studio', ...over });
  if (!p) throw new Error('fixture');
  return p;
};
const release = (version: string, extra: Record<string, unknown> = {}) => ({
  release: { version, channel: 'stable', size_bytes: 1, ...extra },
});
const inst = (version: string, intact = true) => ({
  version,
  installed_at: 1,
  last_launched_at: null,
  install_dir: '/Applications',
  intact,
  kept: null,
  held: false,
});

describe('pending updates', () => {
  it('lists installed products whose release is newer, in catalog order', () => {
    const catalog = [
      product({ id: 'a', ...release('2.0.0') }),
      product({ id: 'b', ...release('1.0.0') }),
      product({ id: 'c' }),
      product({ id: 'd', ...release('1.1.0') }),
      product({ id: 'e', ...release('1.0.0') }),
    ];
    const installed: InstalledMap = {
      a: inst('1.9.9'),
      b: inst('1.0.0'),
      c: inst('0.1'),
      d: inst('1.1.0-beta'),
      x: inst('1.0'),
    };
    expect(pendingUpdates(catalog, installed).map((p) => p.id)).toEqual(['a', 'd']);
    // A held product is still pending, but no run of several updates takes it.
    const a = installed.a;
    if (a) installed.a = { ...a, held: true };
    expect(pendingUpdates(catalog, installed).map((p) => p.id)).toEqual(['a', 'd']);
    expect(updatesToRun(catalog, installed).map((p) => p.id)).toEqual(['d']);
  });
});

describe('product state', () => {
  it.each([
    ['not installed', undefined, undefined, { update: false, busy: false, broken: false }],
    ['up to date', inst('2.0.0'), undefined, { update: false, busy: false, broken: false }],
    ['older installed', inst('1.0.0'), undefined, { update: true, busy: false, broken: false }],
    ['files missing', inst('2.0.0', false), undefined, { update: false, busy: false, broken: true }],
    ['downloading', undefined, 'downloading', { update: false, busy: true, broken: false }],
    ['failed', undefined, 'error', { update: false, busy: false, broken: false }],
    ['done', inst('2.0.0'), 'done', { update: false, busy: false, broken: false }],
    ['cancelled', undefined, 'cancelled', { update: false, busy: false, broken: false }],
  ] as const)('%s', (_, installed, phase, expected) => {
    const prog = phase
      ? { product_id: 'studio', phase, received: 0, total: 0, message: '' }
      : undefined;
    const s = productState(product(release('2.0.0')), installed, prog);
    expect({ update: s.update, busy: s.busy, broken: s.broken }).toEqual(expected);
  });
});

describe('fits this computer', () => {
  const mac = { os: 'macos', arch: 'arm64' };
  it.each([
    [[], true],
    [[{ os: 'macos', arch: ['arm64'] }], true],
    [[{ os: 'macos', arch: ['universal'] }], true],
    [[{ os: 'macos', arch: ['x86_64'] }], false],
    [[{ os: 'windows', arch: ['arm64'] }], false],
    [[{ os: 'windows', arch: ['x64'] }, { os: 'macos', arch: ['arm64'] }], true],
  ])('platforms %j: %s', (platforms, fits) => {
    expect(fitsComputer(product({ platforms }), mac)).toBe(fits);
  });
});

describe('release notes', () => {
  it('prefer the history, else the release changelog, else none', () => {
    const history = [{ version: '1.0', channel: 'stable', published_at: '2026-01-01', notes: 'x' }];
    expect(releaseNotes(product({ history, ...release('2.0', { changelog: 'y' }) }))).toEqual(
      history,
    );
    expect(
      releaseNotes(product(release('2.0', { changelog: 'y', published_at: '2026-02-02' }))),
    ).toEqual([{ version: '2.0', channel: 'stable', published_at: '2026-02-02', notes: 'y' }]);
    expect(releaseNotes(product(release('2.0')))).toEqual([]);
  });
});

describe('monogram', () => {
  it.each([
    ['Studio', 'ST'],
    ['KAVELO Studio', 'ST'],
    ['kavelo   notes', 'NO'],
    ['Kavelonet', 'KA'],
    ['KAVELO', 'KA'],
    ['čtečka', 'ČT'],
    ['<img src=x>', '<I'],
  ])('%s gives %s', (name, letters) => {
    expect(monogram(name)).toBe(letters);
  });
});

describe('catalog reply', () => {
  it('makes relative image addresses absolute and drops malformed products', () => {
    const reply = readCatalog(
      {
        products: [
          { id: 'a', icon_url: '/icons/a.png', images: ['https://cdn/x.png', '/img/y.png'] },
          { id: 7 },
          'junk',
          { id: 'b', icon_url: 'http://h/b.png', name: 42 },
        ],
        support: { email: 'help@example.test' },
      },
      'https://api.example.test',
    );
    expect(reply.products.map((p) => [p.id, p.name, p.icon_url, p.images])).toEqual([
      ['a', 'a', 'https://api.example.test/icons/a.png', ['https://cdn/x.png', 'https://api.example.test/img/y.png']],
      ['b', 'b', 'http://h/b.png', []],
    ]);
    expect(reply.online).toBe(true);
    expect(reply.support).toEqual({ email: 'help@example.test', web: '' });
    expect(readCatalog({ products: [], online: false }, '').online).toBe(false);
  });
});

describe('installed map', () => {
  it('reads the kept version and the hold, which older records lack', () => {
    const map = readInstalled({
      a: { version: '2.0', kept: { version: '1.9', channel: 'beta', path: '/x' }, held: true },
      b: { version: '1.0' },
      c: { version: '1.0', kept: { channel: 'beta' }, held: 'yes' },
    });
    expect([map.a?.kept, map.a?.held]).toEqual([{ version: '1.9', channel: 'beta' }, true]);
    expect([map.b?.kept, map.b?.held]).toEqual([null, false]);
    expect([map.c?.kept, map.c?.held]).toEqual([null, false]);
  });
});

describe('letters on an accent', () => {
  it.each([
    ['#e4572e', '#0e1320'], // 5.1:1 against 3.7:1 for white
    ['#17bebb', '#0e1320'],
    ['#ffc914', '#0e1320'],
    ['#3a4fe0', '#fff'],
    ['#FFF', '#0e1320'],
    ['red', '#fff'],
    ['', '#fff'],
  ])('%s takes %s', (accent, color) => {
    expect(textOn(accent)).toBe(color);
  });
});

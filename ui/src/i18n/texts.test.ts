import { afterEach, describe, expect, it } from 'vitest';
import { cs } from './cs';
import { en } from './en';
import { fill, setLanguage, t } from './texts';

afterEach(() => setLanguage('cs'));

describe('text tables', () => {
  it('hold the same keys in both languages, none of them empty', () => {
    expect(Object.keys(cs).sort()).toEqual(Object.keys(en).sort());
    for (const v of [...Object.values(cs), ...Object.values(en)]) expect(v.trim()).not.toBe('');
  });

  it('use the same placeholders in both languages', () => {
    const names = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const key of Object.keys(en) as (keyof typeof en)[])
      expect(names(cs[key]), key).toEqual(names(en[key]));
  });
});

describe('lookup', () => {
  it.each([
    ['Hello, {name}', { name: 'Eva' }, 'Hello, Eva'],
    ['{a} of {b}', { a: 2, b: 3 }, '2 of 3'],
    ['Hello, {name}', {}, 'Hello, '],
    ['{x_1}{x_1}', { x_1: 'ab' }, 'abab'],
    ['{not a name} {v}', { v: '1' }, '{not a name} 1'],
    ['{v}', { v: '{name}', name: 'no' }, '{name}'],
  ])('fills %s', (template, vars, expected) => {
    expect(fill(template, vars)).toBe(expected);
  });

  it.each([
    ['en', 'Install'],
    ['cs', 'Instalovat'],
    ['de', 'Instalovat'],
    ['EN', 'Instalovat'],
  ])('language %s reads the install button as %s', (lang, text) => {
    setLanguage(lang);
    expect(t('install')).toBe(text);
  });
});

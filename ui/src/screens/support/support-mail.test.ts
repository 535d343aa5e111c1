import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../../i18n/texts';
import { installedAt as inst } from '../../testing/native';
import type { Product, Session } from '../../types';
import { defaultWebsite, mailLines, mailtoUrl, supportDetails } from './support-mail';

afterEach(() => setLanguage('cs'));

const session: Session = {
  signed_in: true,
  mode: 'static',
  os: 'macos',
  arch: 'arm64',
  api_url: '',
  launcher_version: '0.11.0',
  profile: null,
};
const named = (id: string, name: string) => ({ id, name }) as Product;
const catalog = [named('studio', 'Studio'), named('notes', 'Notes & more')];

describe('support e-mail', () => {
  it('lists the installed apps in catalog order and the system', () => {
    const d = supportDetails({ email: 'help@kavelo.test', web: 'https://kavelo.test' }, catalog, { notes: inst('2.0'), studio: inst('1.0') }, session);
    expect(d).toEqual({ address: 'help@kavelo.test', website: 'https://kavelo.test', apps: ['Studio 1.0', 'Notes & more 2.0'], system: 'macOS · arm64' });
    expect(supportDetails(null, catalog, {}, { ...session, os: 'windows', arch: 'x64' })).toEqual({
      address: null,
      website: defaultWebsite,
      apps: [],
      system: 'Windows · x64',
    });
  });

  it('composes a body that starts with three empty lines and "---", every part encoded', () => {
    setLanguage('en');
    const d = supportDetails({ email: 'help@kavelo.test', web: '' }, catalog, { notes: inst('2.0') }, session);
    const url = mailtoUrl('help@kavelo.test', mailLines(d, '0.11.0'));
    const parsed = new URL(url);
    expect(parsed.protocol).toBe('mailto:');
    expect(parsed.pathname).toBe('help@kavelo.test');
    expect(url).toContain('?subject=KAVELO%3A%20question&body=');
    expect(decodeURIComponent(url.split('&body=')[1] ?? '')).toBe(
      '\n\n\n---\nKAVELO 0.11.0\nSystem: macOS · arm64\nApps: Notes & more 2.0',
    );
    setLanguage('cs');
    expect(mailLines(supportDetails(null, [], {}, session), '0.11.0')[2]).toBe('Aplikace: žádné');
  });
});

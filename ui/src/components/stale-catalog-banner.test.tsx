// @vitest-environment jsdom
import { fireEvent, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { checkReplies, renderApp } from '../testing/app';
import { defaultSettings, installedAt, product, rawProduct, settle } from '../testing/native';

const studioRaw = rawProduct('studio', 'Studio', '2.5.0');
const installed = { studio: installedAt('2.4.1') };

// Each check answers the next catalog of the list (the last one again once they run out).
function show(replies: Record<string, unknown>[], language = 'en') {
  let at = 0;
  const next = () => replies[Math.min(at++, replies.length - 1)];
  return renderApp(
    {
      ...checkReplies([studioRaw], installed),
      static_catalog: () => ({ products: [studioRaw], ...next() }),
    },
    {
      screen: 'updates',
      catalog: [product('studio', 'Studio', '2.5.0')],
      installed,
      settings: { ...defaultSettings, language },
    },
  );
}

const banner = (name = 'Catalog not renewed') => screen.queryByRole('region', { name });
const checkNow = async () => {
  fireEvent.click(screen.getByRole('button', { name: 'Check now' }));
  await settle();
};
const expired = { stale: true, expires_at: '2026-11-01T12:00:00Z' };

describe('a catalog past its expiry', () => {
  it.each([
    [
      'en',
      'Catalog not renewed',
      'The app catalog has not been renewed since 1 Nov 2026. New versions may be missing from it.',
    ],
    [
      'cs',
      'Katalog není obnovený',
      'Katalog aplikací nebyl obnoven od 1. lis 2026. Mohou v něm chybět nové verze.',
    ],
  ])('says since when, in %s', async (language, name, text) => {
    show([expired], language);
    await settle();
    expect(within(banner(name) as HTMLElement).getByText(text)).toBeTruthy();
  });

  it.each([
    ['absent', {}],
    ['not stale', { stale: false, expires_at: '2027-01-01T00:00:00Z' }],
  ])('shows no banner when the expiry is %s', async (_, reply) => {
    show([reply]);
    await settle();
    expect(banner()).toBeNull();
  });

  it('says so without a date when the reply names none', async () => {
    show([{ stale: true }]);
    await settle();
    expect(banner()?.textContent).toContain(
      'The app catalog has not been renewed for a while. New versions may be missing from it.',
    );
  });

  it('hides across screens and checks of the same catalog, until it is renewed or another expires', async () => {
    show([expired, expired, { stale: true, expires_at: '2026-12-01T12:00:00Z' }, {}, expired]);
    await settle();
    fireEvent.click(within(banner() as HTMLElement).getByRole('button', { name: 'Hide' }));
    await settle();
    expect(banner()).toBeNull();
    fireEvent.click(
      within(screen.getByRole('navigation', { name: 'KAVELO' })).getByRole('button', { name: 'Apps' }),
    );
    await settle();
    expect(screen.getByRole('heading', { name: 'Apps' })).toBeTruthy();
    expect(banner()).toBeNull();
    fireEvent.click(
      within(screen.getByRole('navigation', { name: 'KAVELO' })).getByRole('button', {
        name: /^Updates/,
      }),
    );
    await settle();
    await checkNow(); // the same expired catalog: stays hidden
    expect(banner()).toBeNull();
    await checkNow(); // another expiry
    expect(banner()?.textContent).toContain('1 Dec 2026');
    fireEvent.click(within(banner() as HTMLElement).getByRole('button', { name: 'Hide' }));
    await settle();
    await checkNow(); // renewed
    expect(banner()).toBeNull();
    await checkNow(); // expired again after the renewal
    expect(banner()?.textContent).toContain('1 Nov 2026');
  });
});

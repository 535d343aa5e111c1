// @vitest-environment jsdom
import { fireEvent, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { checkReplies, renderApp } from '../../testing/app';
import { settle } from '../../testing/native';

const support = { email: 'podpora@kavelo.cz', web: 'https://kavelo.cz' };

function withClipboard(clipboard: unknown) {
  Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
}

afterEach(() => withClipboard(undefined));

describe('copying the support address', () => {
  it.each([
    ['a clipboard that takes it', { writeText: async () => {} }, ['Address copied.']],
    ['a clipboard that refuses', { writeText: async () => Promise.reject(new Error('denied')) }, []],
    ['no clipboard at all', undefined, []],
  ])('with %s', async (_, clipboard, toasts) => {
    withClipboard(clipboard);
    const errors: unknown[] = [];
    const onError = (e: ErrorEvent) => errors.push(e.error);
    window.addEventListener('error', onError);
    const { store } = renderApp(
      { ...checkReplies([]), static_catalog: () => ({ products: [], support }) },
      { screen: 'support', support },
    );
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Copy address' }));
    await settle();
    window.removeEventListener('error', onError);
    expect(errors).toEqual([]);
    expect(store.get().toasts.map((x) => x.text)).toEqual(toasts);
  });
});

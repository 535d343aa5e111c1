// @vitest-environment jsdom
import { fireEvent, screen, waitFor } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { checkReplies, renderApp } from '../../testing/app';
import { held, serverSession, settle } from '../../testing/native';

describe('account screen', () => {
  it('sends each form on its own: a pending name change does not swallow the password change', async () => {
    const rename = held<null>();
    const { native } = renderApp(
      {
        ...checkReplies([]),
        session: () => serverSession,
        api: (args) => {
          if (args.path === '/v1/me') return rename.handler();
          if (args.path === '/v1/me/password') return null;
          return { products: [] };
        },
      },
      { session: serverSession, screen: 'account' },
    );
    await settle();
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Marie Nováková' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    fireEvent.input(screen.getByLabelText('Current password'), { target: { value: 'an old password' } });
    fireEvent.input(screen.getByLabelText('New password'), { target: { value: 'a much longer one' } });
    fireEvent.click(screen.getByRole('button', { name: 'Change password' }));
    await waitFor(() => screen.getByText('Password changed. Other devices were signed out.'));
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
    expect(native.argsOf('api').filter((a) => String(a.path).startsWith('/v1/me'))).toEqual([
      { method: 'PATCH', path: '/v1/me', body: { name: 'Marie Nováková' } },
      { method: 'POST', path: '/v1/me/password', body: { current: 'an old password', password: 'a much longer one' } },
    ]);
    rename.answer(null);
    await waitFor(() => screen.getByText('Saved'));
  });
});

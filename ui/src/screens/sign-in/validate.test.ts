import { describe, expect, it } from 'vitest';
import { validateSignIn, type SignInForm, type SignInMode } from './validate';

const filled: SignInForm = { email: 'eva@example.test', name: 'Eva', password: 'x'.repeat(10), code: 'abc' };

describe('sign-in form rules', () => {
  const cases: [string, SignInMode, Partial<SignInForm>, object][] = [
    ['a complete sign-in', 'login', {}, {}],
    ['a one-character password signs in', 'login', { password: 'x' }, {}],
    ['a 9-character password signs in', 'login', { password: 'x'.repeat(9) }, {}],
    ['an empty password does not', 'login', { password: '' }, { password: 'required' }],
    ['9 characters are too short to register', 'register', { password: 'x'.repeat(9) }, { password: 'short' }],
    ['9 characters are too short to reset', 'reset', { password: 'x'.repeat(9) }, { password: 'short' }],
    ['10 characters register', 'register', { password: 'x'.repeat(10) }, {}],
    ['characters count, not UTF-16 units', 'register', { password: '😀'.repeat(9) }, { password: 'short' }],
    ['a name is needed to register', 'register', { name: '  ' }, { name: 'required' }],
    ['no name is needed to sign in', 'login', { name: '' }, {}],
    ['an e-mail without @', 'login', { email: 'eva' }, { email: 'email' }],
    ['an empty e-mail', 'forgot', { email: '' }, { email: 'required' }],
    ['forgot asks for no password', 'forgot', { password: '' }, {}],
    ['reset asks for no e-mail', 'reset', { email: '' }, {}],
    ['reset needs the code', 'reset', { code: ' ' }, { code: 'required' }],
    ['everything missing at once', 'register', { email: '', name: '', password: '' }, { email: 'required', name: 'required', password: 'required' }],
  ];
  it.each(cases)('%s', (_, mode, change, expected) => {
    expect(validateSignIn(mode, { ...filled, ...change })).toEqual(expected);
  });
});

// The rules the sign-in and account forms check before anything is sent.
export type SignInMode = 'login' | 'register' | 'forgot' | 'reset';

export interface SignInForm {
  email: string;
  name: string;
  password: string;
  code: string;
}

export type FieldProblem = 'required' | 'email' | 'short';
export type FieldProblems = Partial<Record<keyof SignInForm, FieldProblem>>;

export const newPasswordLength = 10;

// Characters as the user sees them, not UTF-16 units.
const length = (s: string) => Array.from(s).length;

export function emailProblem(email: string): FieldProblem | null {
  const e = email.trim();
  if (e === '') return 'required';
  return /^[^\s@]+@[^\s@]+$/.test(e) ? null : 'email';
}

export function passwordProblem(password: string, min: number): FieldProblem | null {
  if (password === '') return 'required';
  return length(password) < min ? 'short' : null;
}

export function validateSignIn(mode: SignInMode, form: SignInForm): FieldProblems {
  const out: FieldProblems = {};
  if (mode === 'register' && form.name.trim() === '') out.name = 'required';
  if (mode !== 'reset') {
    const p = emailProblem(form.email);
    if (p) out.email = p;
  }
  if (mode === 'reset' && form.code.trim() === '') out.code = 'required';
  if (mode !== 'forgot') {
    const p = passwordProblem(form.password, mode === 'login' ? 1 : newPasswordLength);
    if (p) out.password = p;
  }
  return out;
}

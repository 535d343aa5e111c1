import { useEffect, useRef, useState } from 'preact/hooks';
import * as bridge from '../../bridge';
import { FormField } from '../../components/form-field';
import { errorCode, errorMessage, readable } from '../../errors';
import { t, type TextKey } from '../../i18n/texts';
import type { Session } from '../../types';
import { FamilyPanel } from './family-panel';
import { GoogleMark } from './google-mark';
import { problemText } from './problem-text';
import {
  newPasswordLength,
  validateSignIn,
  type FieldProblems,
  type SignInForm,
  type SignInMode,
} from './validate';

interface Notice {
  text: string;
  bad: boolean;
}

const titles: Record<SignInMode, TextKey> = {
  login: 'signin_title',
  register: 'register_title',
  forgot: 'forgot_title',
  reset: 'forgot_title',
};
const submits: Record<SignInMode, TextKey> = {
  login: 'sign_in',
  register: 'create_account',
  forgot: 'send_code',
  reset: 'set_password',
};

const failureText = (e: unknown) =>
  errorCode(e) === 'offline' ? t('online_needed') : readable(e);

export function SignInScreen({ onSession }: { onSession: (s: Session) => void }) {
  const [mode, setMode] = useState<SignInMode>('login');
  const [form, setForm] = useState<SignInForm>({ email: '', name: '', password: '', code: '' });
  const [problems, setProblems] = useState<FieldProblems>({});
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [google, setGoogle] = useState(false);
  // Guards against a second request from a double click before the busy state is drawn.
  const running = useRef(false);
  const refs = {
    name: useRef<HTMLInputElement>(null),
    email: useRef<HTMLInputElement>(null),
    password: useRef<HTMLInputElement>(null),
    code: useRef<HTMLInputElement>(null),
  };

  useEffect(() => {
    bridge.googleConfig().then(setGoogle, () => setGoogle(false));
  }, []);
  useEffect(() => {
    (mode === 'reset' ? refs.code : refs.email).current?.focus();
  }, [mode]);

  const edit = (key: keyof SignInForm) => (value: string) => {
    setForm((f) => ({ ...f, [key]: value }));
    setProblems((p) => ({ ...p, [key]: undefined }));
  };
  const switchTo = (next: SignInMode) => {
    setMode(next);
    setProblems({});
    setNotice(null);
  };

  const handOver = async () => onSession(await bridge.session());

  const run = async (work: () => Promise<void>, onError: (e: unknown) => void) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } catch (e) {
      onError(e);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const submit = (e: Event) => {
    e.preventDefault();
    if (running.current) return;
    const found = validateSignIn(mode, form);
    setProblems(found);
    const first = (['name', 'email', 'code', 'password'] as const).find((k) => found[k]);
    if (first) {
      refs[first].current?.focus();
      return;
    }
    void run(
      async () => {
        setNotice(null);
        if (mode === 'login') {
          await bridge.login(form.email.trim(), form.password);
          await handOver();
        } else if (mode === 'register') {
          await bridge.register(form.email.trim(), form.name.trim(), form.password);
          await handOver();
        } else if (mode === 'forgot') {
          await bridge.forgot(form.email.trim());
          setMode('reset');
        } else {
          await bridge.reset(form.code.trim(), form.password);
          setForm((f) => ({ ...f, password: '', code: '' }));
          setMode('login');
          setNotice({ text: t('password_set'), bad: false });
        }
      },
      (err) => setNotice({ text: failureText(err), bad: true }),
    );
  };

  const signInWithGoogle = () =>
    void run(
      async () => {
        setNotice({ text: t('google_wait'), bad: false });
        await bridge.googleLogin();
        setNotice(null);
        await handOver();
      },
      (err) =>
        setNotice(errorMessage(err) === 'cancelled' ? null : { text: failureText(err), bad: true }),
    );

  const min = mode === 'login' ? 1 : newPasswordLength;
  return (
    <main class="signin">
      <div class="drag-strip" data-drag-region />
      <FamilyPanel />
      <div class="signin-main">
        <form class="signin-form" noValidate onSubmit={submit} aria-labelledby="signin-title">
          <h1 id="signin-title">{t(titles[mode])}</h1>
          <p class="sub">{t(mode === 'forgot' || mode === 'reset' ? 'forgot_sub' : 'signin_sub')}</p>
          {notice && (
            <p class={notice.bad ? 'notice notice-bad' : 'notice'} role={notice.bad ? 'alert' : 'status'}>
              {notice.text}
            </p>
          )}
          {mode === 'register' && (
            <FormField
              label={t('name')}
              value={form.name}
              onInput={edit('name')}
              autoComplete="name"
              error={problemText(problems.name)}
              inputRef={refs.name}
            />
          )}
          {mode !== 'reset' && (
            <FormField
              label={t('email')}
              type="email"
              value={form.email}
              onInput={edit('email')}
              autoComplete="email"
              error={problemText(problems.email)}
              inputRef={refs.email}
            />
          )}
          {mode === 'reset' && (
            <FormField
              label={t('reset_code')}
              value={form.code}
              onInput={edit('code')}
              autoComplete="one-time-code"
              error={problemText(problems.code)}
              inputRef={refs.code}
            />
          )}
          {mode !== 'forgot' && (
            <FormField
              label={t(mode === 'reset' ? 'new_password' : 'password')}
              type="password"
              value={form.password}
              onInput={edit('password')}
              autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
              hint={mode === 'login' ? undefined : t('pw_hint')}
              error={problemText(problems.password, min)}
              inputRef={refs.password}
            />
          )}
          <button type="submit" class="btn primary wide" disabled={busy}>
            {t(submits[mode])}
          </button>
          {google && (mode === 'login' || mode === 'register') && (
            <>
              <div class="divider">
                <span>{t('or')}</span>
              </div>
              <button type="button" class="btn google wide" disabled={busy} onClick={signInWithGoogle}>
                <GoogleMark />
                {t('google')}
              </button>
            </>
          )}
          <div class="signin-links">
            {mode === 'login' ? (
              <>
                <button type="button" class="btn quiet" onClick={() => switchTo('register')}>
                  {t('no_account')}
                </button>
                <button type="button" class="btn quiet" onClick={() => switchTo('forgot')}>
                  {t('forgot')}
                </button>
              </>
            ) : (
              <button type="button" class="btn quiet" onClick={() => switchTo('login')}>
                {t(mode === 'register' ? 'have_account' : 'back')}
              </button>
            )}
          </div>
        </form>
      </div>
    </main>
  );
}

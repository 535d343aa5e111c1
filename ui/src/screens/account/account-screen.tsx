import { useRef, useState } from 'preact/hooks';
import * as bridge from '../../bridge';
import { FormField } from '../../components/form-field';
import { readable } from '../../errors';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import { problemText } from '../sign-in/problem-text';
import { newPasswordLength, passwordProblem, type FieldProblem } from '../sign-in/validate';

type FormKey = 'profile' | 'pw';

interface Notice {
  form: FormKey;
  text: string;
  bad: boolean;
}

function NoticeLine({ notice, form }: { notice: Notice | null; form: FormKey }) {
  if (!notice || notice.form !== form) return null;
  return (
    <p class={notice.bad ? 'notice notice-bad' : 'notice'} role={notice.bad ? 'alert' : 'status'}>
      {notice.text}
    </p>
  );
}

export function AccountScreen({ view }: { view: ShellView }) {
  const profile = view.session.profile;
  const [name, setName] = useState(profile?.name ?? '');
  const [current, setCurrent] = useState('');
  const [password, setPassword] = useState('');
  const [problems, setProblems] = useState<{
    name?: FieldProblem | null;
    current?: FieldProblem | null;
    password?: FieldProblem | null;
  }>({});
  const [notice, setNotice] = useState<Notice | null>(null);
  const [busy, setBusy] = useState<Record<FormKey, boolean>>({ profile: false, pw: false });
  // One request per form at a time, even from a double click; the two forms do not wait for
  // each other.
  const running = useRef(new Set<FormKey>());
  const nameRef = useRef<HTMLInputElement>(null);
  const currentRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);

  const run = async (form: FormKey, work: () => Promise<string>) => {
    if (running.current.has(form)) return;
    running.current.add(form);
    setBusy((b) => ({ ...b, [form]: true }));
    try {
      setNotice({ form, text: await work(), bad: false });
    } catch (e) {
      setNotice({ form, text: readable(e), bad: true });
    } finally {
      running.current.delete(form);
      setBusy((b) => ({ ...b, [form]: false }));
    }
  };

  const saveName = (e: Event) => {
    e.preventDefault();
    const problem = name.trim() === '' ? 'required' : null;
    setProblems((p) => ({ ...p, name: problem }));
    if (problem) {
      nameRef.current?.focus();
      return;
    }
    void run('profile', async () => {
      await bridge.api('PATCH', '/v1/me', { name: name.trim() });
      view.setSession(await bridge.session());
      return t('saved');
    });
  };

  const changePassword = (e: Event) => {
    e.preventDefault();
    const found = {
      current: current === '' ? ('required' as const) : null,
      password: passwordProblem(password, newPasswordLength),
    };
    setProblems((p) => ({ ...p, ...found }));
    if (found.current) return currentRef.current?.focus();
    if (found.password) return passwordRef.current?.focus();
    void run('pw', async () => {
      await bridge.api('POST', '/v1/me/password', { current, password });
      setCurrent('');
      setPassword('');
      return t('password_changed');
    });
  };

  return (
    <div class="page">
      <header class="page-head row-head">
        <div>
          <h1>{t('account')}</h1>
          {profile && <p class="sub">{profile.email}</p>}
        </div>
        <button type="button" class="btn" onClick={() => void view.signOut().catch((e: unknown) => view.toast(readable(e), 'bad'))}>
          {t('sign_out')}
        </button>
      </header>
      <div class="columns halves">
        <form class="panel section form" noValidate onSubmit={saveName} aria-labelledby="account-profile">
          <h2 id="account-profile">{t('profile')}</h2>
          <NoticeLine notice={notice} form="profile" />
          <FormField
            label={t('name')}
            value={name}
            onInput={(v) => {
              setName(v);
              setProblems((p) => ({ ...p, name: null }));
            }}
            autoComplete="name"
            error={problemText(problems.name ?? undefined)}
            inputRef={nameRef}
          />
          <FormField label={t('email')} value={profile?.email ?? ''} readOnly />
          <button type="submit" class="btn primary" disabled={busy.profile}>
            {t('save')}
          </button>
        </form>
        <form class="panel section form" noValidate onSubmit={changePassword} aria-labelledby="account-pw">
          <h2 id="account-pw">{t('change_password')}</h2>
          <NoticeLine notice={notice} form="pw" />
          <FormField
            label={t('current_password')}
            type="password"
            value={current}
            onInput={(v) => {
              setCurrent(v);
              setProblems((p) => ({ ...p, current: null }));
            }}
            autoComplete="current-password"
            error={problemText(problems.current ?? undefined)}
            inputRef={currentRef}
          />
          <FormField
            label={t('new_password')}
            type="password"
            value={password}
            onInput={(v) => {
              setPassword(v);
              setProblems((p) => ({ ...p, password: null }));
            }}
            autoComplete="new-password"
            hint={t('pw_hint')}
            error={problemText(problems.password ?? undefined, newPasswordLength)}
            inputRef={passwordRef}
          />
          <button type="submit" class="btn primary" disabled={busy.pw}>
            {t('change_password')}
          </button>
        </form>
      </div>
    </div>
  );
}

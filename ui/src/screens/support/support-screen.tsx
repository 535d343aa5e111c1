import * as bridge from '../../bridge';
import { readable } from '../../errors';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import { mailLines, mailtoUrl, supportDetails } from './support-mail';

export function SupportScreen({ view }: { view: ShellView }) {
  const details = supportDetails(view.support, view.catalog, view.installed, view.session);
  const open = (url: string) => {
    bridge.openExternal(url).catch((e: unknown) => view.toast(readable(e), 'bad'));
  };
  const address = details.address;
  const mailto = address ? mailtoUrl(address, mailLines(details, view.session.launcher_version)) : '';
  const compose = (e?: Event) => {
    e?.preventDefault();
    open(mailto);
  };
  // Without a clipboard, or when it refuses, the address is still on screen.
  const copy = async () => {
    if (!address) return;
    try {
      await navigator.clipboard.writeText(address);
    } catch {
      return;
    }
    view.toast(t('copied'));
  };
  const link = (label: string, url: string, shown?: string) => (
    <li>
      <a
        href={url}
        onClick={(e) => {
          e.preventDefault();
          open(url);
        }}
      >
        {label}
      </a>
      {shown !== undefined && <span class="faint">{` ${shown}`}</span>}
    </li>
  );
  return (
    <div class="page">
      <header class="page-head">
        <h1>{t('support')}</h1>
        <p class="sub">{t('support_sub')}</p>
      </header>
      <section class="panel section contact">
        {address ? (
          <>
            <a class="contact-address" href={mailto} onClick={compose}>
              {address}
            </a>
            <div class="actions">
              <button type="button" class="btn primary" onClick={() => compose()}>
                {t('write_email')}
              </button>
              <button type="button" class="btn" onClick={() => void copy()}>
                {t('copy_address')}
              </button>
            </div>
          </>
        ) : (
          <p>{t('no_contact')}</p>
        )}
      </section>
      <div class="columns halves">
        <section class="panel section">
          <h2>{t('email_includes')}</h2>
          <p class="faint">{t('email_includes_sub')}</p>
          <dl class="facts">
            <div class="fact">
              <dt>KAVELO</dt>
              <dd>{view.session.launcher_version}</dd>
            </div>
            <div class="fact">
              <dt>{t('system')}</dt>
              <dd>{details.system}</dd>
            </div>
            <div class="fact">
              <dt>{t('apps')}</dt>
              <dd>
                {details.apps.length > 0 ? (
                  details.apps.map((a) => <div key={a}>{a}</div>)
                ) : (
                  <span class="faint">{t('none')}</span>
                )}
              </dd>
            </div>
          </dl>
        </section>
        <section class="panel section">
          <h2>{t('links')}</h2>
          <ul class="plain links">
            {link(t('website'), details.website, details.website.replace(/^https:\/\//, ''))}
            {link(t('terms'), `${details.website}/podminky.html`)}
            {link(t('privacy'), `${details.website}/soukromi.html`)}
          </ul>
        </section>
      </div>
    </div>
  );
}

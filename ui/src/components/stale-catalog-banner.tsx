import { formatDate } from '../format/format';
import { t } from '../i18n/texts';
import { staleKey, type ShellView } from '../shell/operations';
import { StatusLight } from './status-light';

// A catalog past its signed expiry is still used, so that nobody is stranded offline; the banner
// says that newer releases may exist. It can be hidden for the shell's life, never for good.
export function StaleCatalogBanner({ view }: { view: ShellView }) {
  const stale = view.staleCatalog;
  if (!stale || view.staleHidden === staleKey(stale)) return null;
  return (
    <section class="banner panel" aria-label={t('stale_label')}>
      <StatusLight light="neutral" />
      <p class="banner-text">
        {stale.expires_at !== null
          ? t('stale_catalog', { date: formatDate(stale.expires_at) })
          : t('stale_catalog_undated')}
      </p>
      <button
        type="button"
        class="btn quiet"
        title={t('hide_sub')}
        onClick={view.hideStaleCatalog}
      >
        {t('hide')}
      </button>
    </section>
  );
}

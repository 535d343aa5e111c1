import { LauncherBanner } from '../../components/launcher-banner';
import { StaleCatalogBanner } from '../../components/stale-catalog-banner';
import { StatusLight } from '../../components/status-light';
import { pendingUpdates, updatesToRun } from '../../catalog/product-state';
import { formatSize, formatTime } from '../../format/format';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import { useCheckNow } from '../../shell/use-check-now';
import { UpdateCard } from './update-card';

export function UpdatesScreen({ view }: { view: ShellView }) {
  const { checking, check } = useCheckNow(view);
  const pending = pendingUpdates(view.catalog, view.installed);
  // "Update all" passes held products by, as automatic updates do.
  const toRun = updatesToRun(view.catalog, view.installed);
  const total = toRun.reduce((sum, p) => sum + (p.release?.size_bytes ?? 0), 0);
  const checkedAt = view.checkedAt;
  return (
    <div class="page">
      <header class="page-head row-head">
        <h1>{t('updates_title')}</h1>
        <div class="actions">
          <button type="button" class="btn" disabled={checking} onClick={() => void check()}>
            {t('check_now')}
          </button>
          {toRun.length >= 2 && (
            <button
              type="button"
              class="btn primary"
              disabled={!view.online || view.updatingAll}
              onClick={() => void view.updateAll()}
            >
              {`${t('update_all')} · ${formatSize(total)}`}
            </button>
          )}
        </div>
      </header>
      {checkedAt !== null && (
        <p class="faint">{t('checked', { t: formatTime(checkedAt, 'full') })}</p>
      )}
      <LauncherBanner view={view} />
      <StaleCatalogBanner view={view} />
      {pending.length > 0 ? (
        <div class="stack">
          {pending.map((p) => (
            <UpdateCard key={p.id} product={p} view={view} />
          ))}
        </div>
      ) : (
        <p class="up-to-date">
          <StatusLight light="ok" />
          {t('up_to_date')}
        </p>
      )}
    </div>
  );
}

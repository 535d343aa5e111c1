import { useState } from 'preact/hooks';
import { LauncherBanner } from '../../components/launcher-banner';
import { StatusLight } from '../../components/status-light';
import { pendingUpdates } from '../../catalog/product-state';
import { formatSize, formatTime } from '../../format/format';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import { useCheckNow } from '../../shell/use-check-now';
import type { Product } from '../../types';
import { UpdateCard } from './update-card';

// One product after another: each installation waits for the one before it, and a failed one
// does not stop the rest (the action shows its own failure).
export async function updateAll(
  products: Product[],
  act: (p: Product, action: 'update') => Promise<void>,
): Promise<void> {
  for (const p of products) {
    try {
      await act(p, 'update');
    } catch {
      // Shown by the action itself.
    }
  }
}

export function UpdatesScreen({ view }: { view: ShellView }) {
  const { checking, check } = useCheckNow(view);
  const [updatingAll, setUpdatingAll] = useState(false);
  const pending = pendingUpdates(view.catalog, view.installed);
  const total = pending.reduce((sum, p) => sum + (p.release?.size_bytes ?? 0), 0);
  const runAll = async () => {
    setUpdatingAll(true);
    try {
      await updateAll(pending, view.act);
    } finally {
      setUpdatingAll(false);
    }
  };
  const checkedAt = view.checkedAt;
  return (
    <div class="page">
      <header class="page-head row-head">
        <h1>{t('updates_title')}</h1>
        <div class="actions">
          <button type="button" class="btn" disabled={checking} onClick={() => void check()}>
            {t('check_now')}
          </button>
          {pending.length >= 2 && (
            <button
              type="button"
              class="btn primary"
              disabled={!view.online || updatingAll}
              onClick={() => void runAll()}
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

import { StatusLight } from '../../components/status-light';
import { pendingUpdates } from '../../catalog/product-state';
import { formatSize, formatTime } from '../../format/format';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import { useCheckNow } from '../../shell/use-check-now';

export function OverviewStrip({ view }: { view: ShellView }) {
  const { checking, check } = useCheckNow(view);
  const products = view.catalog;
  const installedCount = products.filter((p) => view.installed[p.id]).length;
  const updates = pendingUpdates(products, view.installed).length;
  const disk = Object.values(view.sizes).reduce((a, b) => a + b, 0);
  return (
    <section class="overview panel">
      <div class="ov-item">
        <span class="ov-label">{t('ov_installed')}</span>
        <span class="ov-value">{t('of', { a: installedCount, b: products.length })}</span>
      </div>
      <div class="ov-item">
        <span class="ov-label">{t('ov_updates')}</span>
        <span class="ov-value">
          {updates > 0 ? (
            <>
              <StatusLight light="warn" />
              <span>{updates}</span>
              <button type="button" class="link-btn" onClick={() => view.go('updates')}>
                {t('show')}
              </button>
            </>
          ) : (
            <>
              <StatusLight light="ok" />
              <span>{t('none')}</span>
            </>
          )}
        </span>
      </div>
      {disk > 0 && (
        <div class="ov-item">
          <span class="ov-label">{t('ov_disk')}</span>
          <span class="ov-value">{formatSize(disk)}</span>
        </div>
      )}
      <div class="ov-item">
        <span class="ov-label">{t('ov_checked')}</span>
        <span class="ov-value">
          <span>{view.checkedAt === null ? '–' : formatTime(view.checkedAt)}</span>
          <button
            type="button"
            class="link-btn"
            disabled={checking}
            onClick={() => void check()}
          >
            {t('check_now')}
          </button>
        </span>
      </div>
    </section>
  );
}

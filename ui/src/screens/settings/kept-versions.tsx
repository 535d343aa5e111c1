import { useEffect, useState } from 'preact/hooks';
import * as bridge from '../../bridge';
import { ConfirmDialog } from '../../components/confirm-dialog';
import { readable } from '../../errors';
import { formatSize } from '../../format/format';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import { SettingRow } from './setting-row';

// The space the kept versions take, and one action that frees it after a confirmation.
export function KeptVersionsRow({ view }: { view: ShellView }) {
  const [size, setSize] = useState<number | null>(null);
  const [asking, setAsking] = useState(false);
  const [freeing, setFreeing] = useState(false);

  useEffect(() => {
    bridge.keptSizes().then(
      (sizes) => setSize(Object.values(sizes).reduce((sum, n) => sum + n, 0)),
      () => setSize(null),
    );
  }, []);

  const free = async () => {
    setAsking(false);
    setFreeing(true);
    try {
      const freed = await bridge.freeKept();
      view.toast(t('cleared', { size: formatSize(freed) }));
      setSize(0);
    } catch (e) {
      view.toast(readable(e), 'bad');
    } finally {
      setFreeing(false);
    }
    // The products' menus no longer offer going back.
    await view.rereadInstalled();
  };

  return (
    <SettingRow title={t('kept_versions')} help={t('kept_versions_sub')}>
      {(id) => (
        <>
          <span class="faint" aria-live="polite">
            {size === null ? '' : size === 0 ? t('nothing') : formatSize(size)}
          </span>
          {/* Named with the row's title: the downloads row has a button of the same text. */}
          <button
            id={`${id}-free`}
            type="button"
            class="btn"
            aria-labelledby={`${id}-free ${id}`}
            disabled={size === null || size === 0 || freeing}
            onClick={() => setAsking(true)}
          >
            {t('clear')}
          </button>
          {asking && (
            <ConfirmDialog
              title={t('free_kept_title')}
              body={t('free_kept_body')}
              confirm={t('clear')}
              onCancel={() => setAsking(false)}
              onConfirm={() => void free()}
            />
          )}
        </>
      )}
    </SettingRow>
  );
}

import { t } from '../i18n/texts';

export function EmptyBox({ onStore }: { onStore: () => void }) {
  return (
    <div class="empty panel">
      <p>{t('no_products')}</p>
      <button type="button" class="btn primary" onClick={onStore}>
        {t('open_store')}
      </button>
    </div>
  );
}

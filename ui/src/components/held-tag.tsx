import { t } from '../i18n/texts';

// Marks a product that automatic updates pass by.
export function HeldTag() {
  return (
    <span class="tag tag-held" title={t('hold_sub')}>
      {t('held')}
    </span>
  );
}

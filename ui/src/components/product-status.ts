import type { ProductState } from '../catalog/product-state';
import { t } from '../i18n/texts';
import type { Product } from '../types';
import type { Light } from './status-light';

// The light and text of a product; the card adds the installed version.
export function productStatus(
  product: Product,
  s: ProductState,
  form: 'card' | 'detail',
): { light: Light; text: string } {
  if (s.broken) return { light: 'bad', text: t('broken') };
  if (s.update) return { light: 'warn', text: t('update_available', { v: product.release?.version ?? '' }) };
  if (s.inst) {
    return {
      light: 'ok',
      text: form === 'card' ? `${t('installed')} · ${s.inst.version}` : t('installed'),
    };
  }
  return { light: 'neutral', text: t('not_installed') };
}

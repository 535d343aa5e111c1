import { fitsComputer, type ProductState } from '../catalog/product-state';
import { formatSize } from '../format/format';
import { t } from '../i18n/texts';
import type { Operations } from '../shell/operations';
import type { Product, ProductAction, Session } from '../types';
import { ActivityBar, ProgressBar } from './progress-bar';

export function sizeSuffix(product: Product): string {
  const bytes = product.release?.size_bytes ?? 0;
  return bytes > 0 ? ` · ${formatSize(bytes)}` : '';
}

export function ActionArea({
  product,
  state,
  session,
  online,
  ops,
}: {
  product: Product;
  state: ProductState;
  session: Session;
  online: boolean;
  ops: Operations;
}) {
  const { inst, prog, busy, broken, update, acting, verifying } = state;
  if (busy && prog) return <ProgressBar product={product} prog={prog} toast={ops.toast} />;
  // Checking the files reports no progress of its own, and can take a while on a large product.
  if (verifying) {
    return <ActivityBar product={product} label={t('verifying_files')} percent={null} />;
  }
  if (!inst && !fitsComputer(product, session)) {
    const sameOs = product.platforms.some((p) => p.os === session.os);
    const os = session.os === 'windows' ? 'Windows' : 'macOS';
    return <span class="faint">{sameOs ? t('not_for_this') : t('not_for_os', { os })}</span>;
  }
  if (!inst && !product.release) {
    return (
      <span class="faint" title={t('no_release')}>
        {t('not_available')}
      </span>
    );
  }
  const button = (action: ProductAction, label: string, primary: boolean, needsNetwork = true) => (
    <button
      type="button"
      class={primary ? 'btn primary' : 'btn'}
      disabled={(needsNetwork && !online) || acting}
      onClick={() => void ops.act(product, action)}
    >
      {label}
    </button>
  );
  if (inst && broken) return <div class="actions">{button('repair', t('repair'), true)}</div>;
  if (inst) {
    return (
      <div class="actions">
        {update && button('update', t('update') + sizeSuffix(product), false)}
        {button('launch', t('launch'), true, false)}
      </div>
    );
  }
  return <div class="actions">{button('install', t('install') + sizeSuffix(product), true)}</div>;
}

import type { ProductState } from '../catalog/product-state';
import { t } from '../i18n/texts';
import type { Operations } from '../shell/operations';
import type { Product } from '../types';
import { MoreMenu, type MenuItem } from './more-menu';

// The more menu of an installed product that is not busy.
export function ProductMenu({
  product,
  state,
  online,
  ops,
  withRetry,
  onUninstall,
  onOtherVersions,
}: {
  product: Product;
  state: ProductState;
  online: boolean;
  ops: Operations;
  withRetry: boolean;
  onUninstall: () => void;
  onOtherVersions: () => void;
}) {
  const items: MenuItem[] = [];
  if (withRetry && state.prog?.phase === 'error') {
    items.push({
      label: t('retry'),
      disabled: state.acting,
      onSelect: () => void ops.act(product, state.update ? 'update' : 'repair'),
    });
  }
  const kept = state.inst?.kept;
  // Going back needs no download, so it stays usable offline.
  if (kept) {
    items.push({
      label: t('go_back', { v: kept.version }),
      disabled: state.acting,
      onSelect: () => void ops.act(product, 'rollback'),
    });
  }
  items.push({ label: t('other_versions'), onSelect: onOtherVersions });
  // Checking reads only the disk, so it stays usable offline.
  items.push({
    label: t('verify_files'),
    disabled: state.acting,
    onSelect: () => void ops.verify(product),
  });
  items.push({
    label: t('repair'),
    disabled: !online || state.acting,
    onSelect: () => void ops.act(product, 'repair'),
  });
  items.push({ label: t('uninstall'), danger: true, disabled: state.acting, onSelect: onUninstall });
  return <MoreMenu items={items} />;
}

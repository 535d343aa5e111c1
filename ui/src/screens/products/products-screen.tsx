import { LauncherBanner } from '../../components/launcher-banner';
import { StaleCatalogBanner } from '../../components/stale-catalog-banner';
import { ProductList } from '../../components/product-list';
import { t } from '../../i18n/texts';
import { isStatic, type ShellView } from '../../shell/operations';
import { OverviewStrip } from './overview-strip';

export function ProductsScreen({ view }: { view: ShellView }) {
  const products = view.catalog;
  return (
    <div class="page">
      <header class="page-head">
        <h1>{isStatic(view.session) ? t('apps') : t('products')}</h1>
      </header>
      <LauncherBanner view={view} />
      <StaleCatalogBanner view={view} />
      {products.length > 0 && <OverviewStrip view={view} />}
      <div class="stack">
        <ProductList view={view} />
      </div>
    </div>
  );
}

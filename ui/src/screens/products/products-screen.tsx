import { EmptyBox } from '../../components/empty-box';
import { LauncherBanner } from '../../components/launcher-banner';
import { ProductCard } from '../../components/product-card';
import { useProgressiveCount } from '../../components/use-progressive';
import { t } from '../../i18n/texts';
import { isStatic, type ShellView } from '../../shell/operations';
import { OverviewStrip } from './overview-strip';

export function ProductsScreen({ view }: { view: ShellView }) {
  const products = view.catalog;
  const shown = useProgressiveCount(products.length);
  return (
    <div class="page">
      <header class="page-head">
        <h1>{isStatic(view.session) ? t('apps') : t('products')}</h1>
      </header>
      <LauncherBanner view={view} />
      {products.length > 0 && <OverviewStrip view={view} />}
      <div class="stack">
        {products.length === 0 ? (
          <EmptyBox onStore={() => view.go('store')} />
        ) : (
          products.slice(0, shown).map((p) => (
            <ProductCard
              key={p.id}
              product={p}
              inst={view.installed[p.id]}
              prog={view.progress[p.id]}
              session={view.session}
              online={view.online}
              ops={view.ops}
            />
          ))
        )}
      </div>
    </div>
  );
}

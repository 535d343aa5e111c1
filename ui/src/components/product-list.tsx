import type { ShellView } from '../shell/operations';
import { EmptyBox } from './empty-box';
import { ProductCard } from './product-card';
import { useProgressiveCount } from './use-progressive';

// The catalog's products as cards, drawn in slices so that a long catalog never holds the page.
export function ProductList({ view, compact = false }: { view: ShellView; compact?: boolean }) {
  const products = view.catalog;
  const shown = useProgressiveCount(products.length);
  if (products.length === 0) return <EmptyBox onStore={() => view.go('store')} />;
  return (
    <>
      {products.slice(0, shown).map((p) => (
        <ProductCard
          key={p.id}
          product={p}
          inst={view.installed[p.id]}
          prog={view.progress[p.id]}
          acting={view.acting[p.id]}
          language={view.settings.language}
          session={view.session}
          online={view.online}
          ops={view.ops}
          compact={compact}
        />
      ))}
    </>
  );
}

import { LauncherBanner } from '../../components/launcher-banner';
import { StaleCatalogBanner } from '../../components/stale-catalog-banner';
import { ProductList } from '../../components/product-list';
import { pendingUpdates } from '../../catalog/product-state';
import { formatDate } from '../../format/format';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';

const recentCount = 3;

export function HomeScreen({ view }: { view: ShellView }) {
  const products = view.catalog;
  const firstName = view.session.profile?.name.split(' ')[0] ?? '';
  const updates = pendingUpdates(products, view.installed);
  const recent = products
    .filter((p) => view.installed[p.id]?.last_launched_at != null)
    .sort(
      (a, b) =>
        (view.installed[b.id]?.last_launched_at ?? 0) -
        (view.installed[a.id]?.last_launched_at ?? 0),
    )
    .slice(0, recentCount);
  return (
    <div class="page">
      <header class="page-head">
        <h1>{view.session.profile ? t('hello', { name: firstName }) : t('hello_anon')}</h1>
        <p class="sub">{t('home_sub')}</p>
      </header>
      <LauncherBanner view={view} />
      <StaleCatalogBanner view={view} />
      <div class="columns side-280">
        <div class="stack">
          <ProductList view={view} compact />
        </div>
        <div class="stack">
          {updates.length > 0 && (
            <section class="panel side-section">
              <h2>{t('updates')}</h2>
              <ul class="rows">
                {updates.map((p) => (
                  <li key={p.id}>
                    <button type="button" class="row-btn" onClick={() => view.go('updates')}>
                      <span class="dot" style={{ background: p.accent || undefined }} />
                      <span class="row-name">{p.name}</span>
                      <span class="faint">
                        {view.installed[p.id]?.version} → {p.release?.version}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
          {recent.length > 0 && (
            <section class="panel side-section">
              <h2>{t('recent')}</h2>
              <ul class="rows">
                {recent.map((p) => (
                  <li key={p.id}>
                    <button
                      type="button"
                      class="row-btn"
                      onClick={() => void view.act(p, 'launch')}
                    >
                      <span class="dot" style={{ background: p.accent || undefined }} />
                      <span class="row-name">{p.name}</span>
                      <span class="faint">
                        {formatDate(view.installed[p.id]?.last_launched_at ?? null)}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          )}
        </div>
      </div>
    </div>
  );
}

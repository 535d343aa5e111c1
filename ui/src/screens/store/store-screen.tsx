import { useState } from 'preact/hooks';
import { ActionArea } from '../../components/action-area';
import { ProductIcon } from '../../components/product-icon';
import { productState } from '../../catalog/product-state';
import { formatSize } from '../../format/format';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import type { Platform, Product } from '../../types';

const osName = (os: string) => (os === 'macos' ? 'macOS' : 'Windows');
const archName = (arch: string) => (arch === 'arm64' ? 'Apple Silicon / ARM' : 'x64');

function PlatformLine({ platform }: { platform: Platform }) {
  return (
    <li>
      {osName(platform.os)}
      {platform.arch.length > 0 && (
        <span class="faint"> {platform.arch.map(archName).join(', ')}</span>
      )}
    </li>
  );
}

function StorePanel({ product, view }: { product: Product; view: ShellView }) {
  const state = productState(
    product,
    view.installed[product.id],
    view.progress[product.id],
    view.acting[product.id],
  );
  const image = product.images[0];
  return (
    <section class="panel store-panel" aria-label={product.name}>
      <header class="store-head">
        <ProductIcon product={product} size={72} />
        <div>
          <h2>{product.name}</h2>
          <p class="tagline">{product.tagline}</p>
        </div>
      </header>
      {image !== undefined && <img class="store-image" src={image} alt="" />}
      {product.description !== '' && <p class="description">{product.description}</p>}
      <div class="columns halves">
        <div>
          <h3>{t('features')}</h3>
          <ul class="features">
            {product.features.map((f, i) => (
              <li key={i}>{f}</li>
            ))}
          </ul>
        </div>
        <div>
          <h3>{t('platforms')}</h3>
          <ul class="plain">
            {product.platforms.map((p, i) => (
              <PlatformLine key={i} platform={p} />
            ))}
          </ul>
          {product.variants.length > 0 && (
            <>
              <h3>{t('variants')}</h3>
              <ul class="plain">
                {product.variants.map((v, i) => (
                  <li key={i}>
                    {v.name}
                    {v.description !== '' && <span class="faint">{` – ${v.description}`}</span>}
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      </div>
      {product.release && (
        <footer class="store-foot">
          <span class="faint">
            {`${product.release.version} · ${formatSize(product.release.size_bytes)}`}
          </span>
          <ActionArea
            product={product}
            state={state}
            session={view.session}
            online={view.online}
            ops={view.ops}
          />
        </footer>
      )}
    </section>
  );
}

export function StoreScreen({ view }: { view: ShellView }) {
  const [chosenId, choose] = useState(view.selected ?? view.catalog[0]?.id ?? null);
  const chosen = view.catalog.find((p) => p.id === chosenId) ?? view.catalog[0];
  return (
    <div class="page">
      <header class="page-head">
        <h1>{t('store')}</h1>
      </header>
      <div class="columns store-columns">
        <ul class="store-list">
          {view.catalog.map((p) => (
            <li key={p.id}>
              <button
                type="button"
                class="store-item"
                aria-pressed={p.id === chosen?.id}
                onClick={() => choose(p.id)}
              >
                <ProductIcon product={p} size={32} />
                <strong>{p.name}</strong>
              </button>
            </li>
          ))}
        </ul>
        {chosen && <StorePanel product={chosen} view={view} />}
      </div>
    </div>
  );
}

import { HeldTag } from '../../components/held-tag';
import { KindTag } from '../../components/kind-tag';
import { ProductIcon } from '../../components/product-icon';
import { ProgressBar } from '../../components/progress-bar';
import { sizeSuffix } from '../../components/action-area';
import { productState } from '../../catalog/product-state';
import { formatDateTime, formatSize } from '../../format/format';
import { channelText } from '../../i18n/channel';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import type { Product } from '../../types';

export function UpdateCard({ product, view }: { product: Product; view: ShellView }) {
  const s = productState(
    product,
    view.installed[product.id],
    view.progress[product.id],
    view.acting[product.id],
  );
  const release = product.release;
  if (!release || !s.inst) return null;
  const marked = view.selected === product.id;
  const channel = release.channel !== 'stable' ? `${channelText(release.channel)} · ` : '';
  return (
    <article
      class={`card panel tall${marked ? ' marked' : ''}`}
      aria-label={product.name}
      aria-current={marked ? 'true' : undefined}
    >
      <span class="band" style={{ background: product.accent || undefined }} aria-hidden="true" />
      <ProductIcon product={product} />
      <div class="card-text">
        <h3 class="card-title">{product.name}</h3>
        <div class="status-line">
          <span class="faint">{`${s.inst.version} → ${release.version}`}</span>
          <KindTag from={s.inst.version} to={release.version} />
          {s.inst.held && <HeldTag />}
        </div>
        <p class="faint">
          {`${channel}${t('size')} ${formatSize(release.size_bytes)} · ${formatDateTime(release.published_at)}`}
        </p>
        {release.changelog !== '' && (
          <details class="fold">
            <summary>{t('changelog')}</summary>
            <p class="notes-text">{release.changelog}</p>
          </details>
        )}
      </div>
      <div class="card-actions">
        {s.busy && s.prog ? (
          <ProgressBar product={product} prog={s.prog} toast={view.toast} />
        ) : (
          <button
            type="button"
            class="btn primary"
            disabled={!view.online || s.acting}
            onClick={() => void view.act(product, 'update')}
          >
            {t('update') + sizeSuffix(product)}
          </button>
        )}
      </div>
    </article>
  );
}

import { Component } from 'preact';
import { useState } from 'preact/hooks';
import { productState, releaseNotes } from '../catalog/product-state';
import type { Operations } from '../shell/operations';
import type { Installed, Product, ProductWork, Progress, Session } from '../types';
import { t } from '../i18n/texts';
import { ActionArea } from './action-area';
import { HeldTag } from './held-tag';
import { KindTag } from './kind-tag';
import { ProductIcon } from './product-icon';
import { ProductMenu } from './product-menu';
import { productStatus } from './product-status';
import { ReleaseNotesDialog } from './release-notes';
import { StatusLight } from './status-light';
import { UninstallDialog } from './uninstall-dialog';
import { VersionsDialog } from './versions-dialog';

export interface ProductCardProps {
  product: Product;
  inst: Installed | undefined;
  prog: Progress | undefined;
  acting: ProductWork | undefined;
  // The current language: the card draws again when it changes.
  language: string;
  session: Session;
  online: boolean;
  ops: Operations;
  compact?: boolean;
  marked?: boolean;
}

// One product on a panel with its accent band; compact on the home screen, detailed elsewhere.
function Card({ product, inst, prog, acting, session, online, ops, compact, marked }: ProductCardProps) {
  const [notesOpen, setNotesOpen] = useState(false);
  const [uninstallOpen, setUninstallOpen] = useState(false);
  const [versionsOpen, setVersionsOpen] = useState(false);
  const s = productState(product, inst, prog, acting);
  const status = productStatus(product, s, 'card');
  const notes = releaseNotes(product);
  const accent = product.accent || undefined;
  return (
    <article
      class={`card panel${compact ? ' compact' : ''}${marked ? ' marked' : ''}`}
      aria-label={product.name}
    >
      <span class="band" style={{ background: accent }} aria-hidden="true" />
      <ProductIcon product={product} />
      <div class="card-text">
        <h3 class="card-title">
          <button type="button" class="link-btn name" onClick={() => ops.go('app', product.id)}>
            {product.name}
          </button>
        </h3>
        <p class="tagline">{product.tagline}</p>
        {!compact && (
          <div class="status-line">
            <StatusLight light={status.light} />
            <span>{status.text}</span>
            {s.update && s.inst && product.release && (
              <KindTag from={s.inst.version} to={product.release.version} />
            )}
            {s.inst?.held && <HeldTag />}
            {notes.length > 0 && (
              <button type="button" class="link-btn" onClick={() => setNotesOpen(true)}>
                {t('changelog')}
              </button>
            )}
            {s.prog?.phase === 'error' && <span class="danger-text">{s.prog.message}</span>}
          </div>
        )}
      </div>
      {compact && <StatusLight light={status.light} label={status.text} />}
      <div class="card-actions">
        <ActionArea product={product} state={s} session={session} online={online} ops={ops} />
        {!compact && s.inst && !s.busy && (
          <ProductMenu
            product={product}
            state={s}
            online={online}
            ops={ops}
            withRetry
            onUninstall={() => setUninstallOpen(true)}
            onOtherVersions={() => setVersionsOpen(true)}
          />
        )}
      </div>
      {notesOpen && (
        <ReleaseNotesDialog
          title={product.name}
          entries={notes}
          current={s.inst?.version ?? ''}
          accent={product.accent}
          onClose={() => setNotesOpen(false)}
        />
      )}
      {versionsOpen && (
        <VersionsDialog
          product={product}
          state={s}
          online={online}
          ops={ops}
          onClose={() => setVersionsOpen(false)}
        />
      )}
      {uninstallOpen && (
        <UninstallDialog
          product={product}
          onCancel={() => setUninstallOpen(false)}
          onConfirm={(deleteData) => {
            setUninstallOpen(false);
            void ops.act(product, 'uninstall', { deleteData });
          }}
        />
      )}
    </article>
  );
}

// Progress events arrive many times a second; only the card whose props changed draws again.
export class ProductCard extends Component<ProductCardProps> {
  override shouldComponentUpdate(next: ProductCardProps): boolean {
    const keys = Object.keys(next) as (keyof ProductCardProps)[];
    return (
      keys.length !== Object.keys(this.props).length || keys.some((k) => next[k] !== this.props[k])
    );
  }

  override render() {
    return <Card {...this.props} />;
  }
}

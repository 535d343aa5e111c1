import { useEffect, useId, useRef, useState } from 'preact/hooks';
import * as bridge from '../bridge';
import type { ProductState } from '../catalog/product-state';
import { readable } from '../errors';
import { formatDate, formatSize } from '../format/format';
import { channelText } from '../i18n/channel';
import { t } from '../i18n/texts';
import type { Operations } from '../shell/operations';
import type { Product, Release } from '../types';
import { Modal } from './modal';

type Loaded = { releases: Release[] } | { error: string } | null;

// Every release of a product for this computer, newest first, each installable unless it is
// the installed one. The list comes from the catalog when the dialog opens.
export function VersionsDialog({
  product,
  state,
  online,
  ops,
  onClose,
}: {
  product: Product;
  state: ProductState;
  online: boolean;
  ops: Operations;
  onClose: () => void;
}) {
  const id = useId();
  const closeRef = useRef<HTMLButtonElement>(null);
  const [loaded, setLoaded] = useState<Loaded>(null);

  useEffect(() => {
    let open = true;
    bridge.productReleases(product.id).then(
      (releases) => open && setLoaded({ releases }),
      (e: unknown) => open && setLoaded({ error: readable(e) }),
    );
    return () => {
      open = false;
    };
  }, [product.id]);

  const installed = state.inst?.version;
  // The dialog closes so that the progress shows where the product's actions are.
  const install = (version: string) => {
    onClose();
    void ops.act(product, 'install_version', { version });
  };

  return (
    <Modal labelledBy={id} onClose={onClose} initialFocus={closeRef} wide>
      <header class="modal-head" style={{ borderColor: product.accent || undefined }}>
        <h2 id={id}>{t('versions_title', { name: product.name })}</h2>
        <button ref={closeRef} type="button" class="btn quiet" onClick={onClose}>
          {t('close')}
        </button>
      </header>
      <p class="faint">{t('versions_sub')}</p>
      {loaded === null && (
        <p class="faint" role="status">
          {t('versions_loading')}
        </p>
      )}
      {loaded && 'error' in loaded && (
        <p class="danger-text" role="alert">
          {loaded.error}
        </p>
      )}
      {loaded && 'releases' in loaded && loaded.releases.length === 0 && (
        <p class="faint">{t('no_versions')}</p>
      )}
      {loaded && 'releases' in loaded && loaded.releases.length > 0 && (
        <ul class="notes versions" aria-labelledby={id}>
          {loaded.releases.map((r) => (
            <li key={r.version}>
              <div class="notes-head">
                <strong>{r.version}</strong>
                <span class="tag">{channelText(r.channel)}</span>
                {r.version === installed && (
                  <span class="tag tag-current">{t('current_version')}</span>
                )}
                {r.published_at !== null && (
                  <span class="faint">{formatDate(r.published_at)}</span>
                )}
                {r.size_bytes > 0 && <span class="faint">{formatSize(r.size_bytes)}</span>}
                {r.version !== installed && (
                  <button
                    type="button"
                    class="btn version-install"
                    disabled={!online || state.acting || state.busy}
                    onClick={() => install(r.version)}
                  >
                    {t('install_v', { v: r.version })}
                  </button>
                )}
              </div>
              {r.changelog !== '' && <p class="notes-text">{r.changelog}</p>}
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}

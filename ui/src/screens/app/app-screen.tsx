import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { ActionArea } from '../../components/action-area';
import { HeldTag } from '../../components/held-tag';
import { KindTag } from '../../components/kind-tag';
import { ProductIcon } from '../../components/product-icon';
import { ProductMenu } from '../../components/product-menu';
import { productStatus } from '../../components/product-status';
import { ReleaseNotesList } from '../../components/release-notes';
import { StatusLight } from '../../components/status-light';
import { UninstallDialog } from '../../components/uninstall-dialog';
import { VersionsDialog } from '../../components/versions-dialog';
import { productState, releaseNotes } from '../../catalog/product-state';
import { formatDate, formatSize } from '../../format/format';
import { channelText } from '../../i18n/channel';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import { ProductsScreen } from '../products/products-screen';
import { HoldSwitch } from './hold-switch';

function Fact({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="fact">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

export function AppScreen({ view }: { view: ShellView }) {
  const [uninstalling, setUninstalling] = useState(false);
  const [versionsOpen, setVersionsOpen] = useState(false);
  const product = view.catalog.find((p) => p.id === view.selected);
  if (!product) return <ProductsScreen view={view} />;

  const s = productState(
    product,
    view.installed[product.id],
    view.progress[product.id],
    view.acting[product.id],
  );
  const status = productStatus(product, s, 'detail');
  const release = product.release;
  const inst = s.inst;
  const onDisk = view.sizes[product.id] ?? 0;
  const accent = product.accent || undefined;
  return (
    <div class="page">
      <button type="button" class="btn quiet back" onClick={() => view.go('products')}>
        {`‹ ${t('all_apps')}`}
      </button>
      <header class="detail-head panel">
        <span class="band" style={{ background: accent }} aria-hidden="true" />
        <ProductIcon product={product} size={72} />
        <div class="detail-title">
          <h1>{product.name}</h1>
          <p class="tagline">{product.tagline}</p>
          <div class="status-line">
            <StatusLight light={status.light} />
            <span>{status.text}</span>
            {s.update && inst && release && <KindTag from={inst.version} to={release.version} />}
            {inst?.held && <HeldTag />}
          </div>
          {s.prog?.phase === 'error' && <p class="danger-text">{s.prog.message}</p>}
        </div>
        <div class="card-actions">
          <ActionArea
            product={product}
            state={s}
            session={view.session}
            online={view.online}
            ops={view.ops}
          />
          {inst && !s.busy && (
            <ProductMenu
              product={product}
              state={s}
              online={view.online}
              ops={view.ops}
              withRetry={false}
              onUninstall={() => setUninstalling(true)}
              onOtherVersions={() => setVersionsOpen(true)}
            />
          )}
        </div>
      </header>
      <div class="columns side-300">
        <section class="panel section">
          <h2>{t('about_app')}</h2>
          {product.description !== '' && <p class="description">{product.description}</p>}
          {product.features.length > 0 && (
            <>
              <h3>{t('features')}</h3>
              <ul class="features">
                {product.features.map((f, i) => (
                  <li key={i}>{f}</li>
                ))}
              </ul>
            </>
          )}
        </section>
        <div class="stack">
        <dl class="facts panel">
          {inst && <Fact label={t('installed_version')}>{inst.version}</Fact>}
          {release && (
            <Fact label={t('latest_version')}>
              {release.published_at !== null
                ? `${release.version} · ${formatDate(release.published_at)}`
                : release.version}
            </Fact>
          )}
          {release && release.size_bytes > 0 && (
            <Fact label={t('download_size')}>{formatSize(release.size_bytes)}</Fact>
          )}
          {inst?.kept && (
            <Fact label={t('kept_version')}>
              {inst.kept.channel !== 'stable'
                ? `${inst.kept.version} · ${channelText(inst.kept.channel)}`
                : inst.kept.version}
            </Fact>
          )}
          {inst && onDisk > 0 && <Fact label={t('on_disk')}>{formatSize(onDisk)}</Fact>}
          {inst && inst.installed_at !== null && (
            <Fact label={t('installed_on')}>{formatDate(inst.installed_at)}</Fact>
          )}
          {inst && (
            <Fact label={t('last_launched')}>
              {inst.last_launched_at !== null ? (
                formatDate(inst.last_launched_at)
              ) : (
                <span class="faint">{t('never')}</span>
              )}
            </Fact>
          )}
          {inst && inst.install_dir !== '' && (
            <Fact label={t('location')}>
              <span class="ellipsis" title={inst.install_dir}>
                {inst.install_dir}
              </span>
            </Fact>
          )}
        </dl>
        {inst && <HoldSwitch product={product} held={inst.held} ops={view.ops} />}
        </div>
      </div>
      <section class="panel section">
        <h2>{t('history')}</h2>
        <ReleaseNotesList entries={releaseNotes(product)} current={inst?.version ?? ''} />
      </section>
      {versionsOpen && (
        <VersionsDialog
          product={product}
          state={s}
          online={view.online}
          ops={view.ops}
          onClose={() => setVersionsOpen(false)}
        />
      )}
      {uninstalling && (
        <UninstallDialog
          product={product}
          onCancel={() => setUninstalling(false)}
          onConfirm={(deleteData) => {
            setUninstalling(false);
            void view.act(product, 'uninstall', { deleteData });
          }}
        />
      )}
    </div>
  );
}

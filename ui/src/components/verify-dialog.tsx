import { useId, useRef } from 'preact/hooks';
import { t, type TextKey } from '../i18n/texts';
import type { VerifyReport } from '../shell/store';
import { Modal } from './modal';

// Past this many paths a list ends with "and N more": a damaged large product can differ in
// thousands of files, which nobody reads one by one.
export const shownPaths = 100;

function FileList({ title, paths }: { title: TextKey; paths: string[] }) {
  const id = useId();
  if (paths.length === 0) return null;
  const more = paths.length - shownPaths;
  return (
    <section class="file-group" aria-labelledby={id}>
      <h3 id={id}>{t(title, { n: paths.length })}</h3>
      {/* Focusable, so that a long list scrolls from the keyboard too. */}
      <ul class="file-list" tabIndex={0} aria-labelledby={id}>
        {paths.slice(0, shownPaths).map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
      {more > 0 && <p class="faint">{t('and_more', { n: more })}</p>}
    </section>
  );
}

// What a verification found, with the product's repair at hand.
export function VerifyDialog({
  report,
  canRepair,
  onClose,
  onRepair,
}: {
  report: VerifyReport;
  canRepair: boolean;
  onClose: () => void;
  onRepair: () => void;
}) {
  const id = useId();
  const closeRef = useRef<HTMLButtonElement>(null);
  const { product, result } = report;
  return (
    <Modal labelledBy={id} onClose={onClose} initialFocus={closeRef} wide>
      <header class="modal-head" style={{ borderColor: product.accent || undefined }}>
        <h2 id={id}>{t('damage_title', { name: product.name })}</h2>
      </header>
      <p>{t('damage_body')}</p>
      <FileList title="files_missing" paths={result.missing} />
      <FileList title="files_changed" paths={result.changed} />
      <FileList title="files_extra" paths={result.extra} />
      <div class="modal-actions">
        <button ref={closeRef} type="button" class="btn" onClick={onClose}>
          {t('close')}
        </button>
        <button type="button" class="btn primary" disabled={!canRepair} onClick={onRepair}>
          {t('repair')}
        </button>
      </div>
    </Modal>
  );
}

import { useId, useRef } from 'preact/hooks';
import { t } from '../i18n/texts';
import type { RunningRequest } from '../shell/store';
import { Modal } from './modal';

// Offered when an action finds the product's app running.
export function RunningDialog({
  request,
  onCancel,
  onQuit,
}: {
  request: RunningRequest;
  onCancel: () => void;
  onQuit: () => void;
}) {
  const id = useId();
  const cancelRef = useRef<HTMLButtonElement>(null);
  return (
    <Modal labelledBy={id} onClose={onCancel} initialFocus={cancelRef}>
      <h2 id={id}>{t('running_title', { name: request.product.name })}</h2>
      <p>{t('running_body')}</p>
      <div class="modal-actions">
        <button ref={cancelRef} type="button" class="btn" onClick={onCancel}>
          {t('cancel')}
        </button>
        <button type="button" class="btn primary" onClick={onQuit}>
          {t('quit_and')}
        </button>
      </div>
    </Modal>
  );
}

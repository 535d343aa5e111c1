import { useId, useRef } from 'preact/hooks';
import { t } from '../i18n/texts';
import { Modal } from './modal';

// Asks before a step that cannot be undone; Cancel has the focus.
export function ConfirmDialog({
  title,
  body,
  confirm,
  onCancel,
  onConfirm,
}: {
  title: string;
  body: string;
  confirm: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const id = useId();
  const cancelRef = useRef<HTMLButtonElement>(null);
  return (
    <Modal labelledBy={id} onClose={onCancel} initialFocus={cancelRef}>
      <h2 id={id}>{title}</h2>
      <p>{body}</p>
      <div class="modal-actions">
        <button ref={cancelRef} type="button" class="btn" onClick={onCancel}>
          {t('cancel')}
        </button>
        <button type="button" class="btn danger" onClick={onConfirm}>
          {confirm}
        </button>
      </div>
    </Modal>
  );
}

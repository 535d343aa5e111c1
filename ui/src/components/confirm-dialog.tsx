import { useId, useRef } from 'preact/hooks';
import { t } from '../i18n/texts';
import { Modal } from './modal';

// Asks before a step; Cancel has the focus. A step that cannot be undone is a "danger" one.
export function ConfirmDialog({
  title,
  body,
  confirm,
  tone = 'danger',
  onCancel,
  onConfirm,
}: {
  title: string;
  body: string;
  confirm: string;
  tone?: 'danger' | 'primary';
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
        <button type="button" class={`btn ${tone}`} onClick={onConfirm}>
          {confirm}
        </button>
      </div>
    </Modal>
  );
}

import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { t } from '../i18n/texts';
import type { Product } from '../types';
import { Modal } from './modal';

export function UninstallDialog({
  product,
  onCancel,
  onConfirm,
}: {
  product: Product;
  onCancel: () => void;
  onConfirm: (deleteData: boolean) => void;
}) {
  const id = useId();
  const [deleteData, setDeleteData] = useState(false);
  const [typed, setTyped] = useState('');
  const cancelRef = useRef<HTMLButtonElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  const word = t('confirm_word');
  const allowed = !deleteData || typed === word;

  useEffect(() => {
    (deleteData ? fieldRef.current : cancelRef.current)?.focus();
  }, [deleteData]);

  return (
    <Modal labelledBy={id} onClose={onCancel} initialFocus={cancelRef}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (allowed) onConfirm(deleteData);
        }}
      >
        <h2 id={id}>{t('uninstall_title', { name: product.name })}</h2>
        <p>{t('uninstall_body')}</p>
        <label class="check">
          <input
            type="checkbox"
            checked={deleteData}
            onChange={(e) => setDeleteData(e.currentTarget.checked)}
          />
          <span>{t('delete_data')}</span>
        </label>
        {deleteData && (
          <div class="confirm">
            <label class="danger-text" for={`${id}-word`}>
              {t('delete_warn', { word })}
            </label>
            <input
              id={`${id}-word`}
              ref={fieldRef}
              class="field"
              type="text"
              autocomplete="off"
              spellcheck={false}
              value={typed}
              onInput={(e) => setTyped(e.currentTarget.value)}
            />
          </div>
        )}
        <div class="modal-actions">
          <button ref={cancelRef} type="button" class="btn" onClick={onCancel}>
            {t('cancel')}
          </button>
          <button type="submit" class="btn danger" disabled={!allowed}>
            {t('uninstall')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

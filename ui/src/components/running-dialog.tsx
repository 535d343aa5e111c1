import { t } from '../i18n/texts';
import type { RunningRequest } from '../shell/store';
import { ConfirmDialog } from './confirm-dialog';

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
  return (
    <ConfirmDialog
      title={t('running_title', { name: request.product.name })}
      body={t('running_body')}
      confirm={t('quit_and')}
      tone="primary"
      onCancel={onCancel}
      onConfirm={onQuit}
    />
  );
}

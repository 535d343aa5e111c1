import { t } from '../i18n/texts';
import type { ShellView } from '../shell/operations';
import { StatusLight } from './status-light';

export function LauncherBanner({ view }: { view: ShellView }) {
  const update = view.launcherUpdate;
  if (!update) return null;
  // The running flag lives in the shell, so the banner of another screen knows it too.
  const updating = view.launcherUpdating;
  return (
    <section class="banner panel">
      <StatusLight light="warn" />
      <div class="banner-text">
        <strong>{t('launcher_update', { v: update.version })}</strong>
        {update.notes !== '' && <p class="notes-text">{update.notes}</p>}
      </div>
      <button
        type="button"
        class="btn primary"
        disabled={updating || !view.online}
        onClick={() => void view.installLauncherUpdate()}
      >
        {updating ? t('launcher_updating') : t('launcher_update_btn')}
      </button>
    </section>
  );
}

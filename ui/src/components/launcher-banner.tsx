import { useState } from 'preact/hooks';
import * as bridge from '../bridge';
import { t } from '../i18n/texts';
import { readable } from '../errors';
import type { ShellView } from '../shell/operations';
import { StatusLight } from './status-light';

export function LauncherBanner({ view }: { view: ShellView }) {
  const [updating, setUpdating] = useState(false);
  const update = view.launcherUpdate;
  if (!update) return null;
  const run = async () => {
    setUpdating(true);
    try {
      await bridge.installLauncherUpdate();
    } catch (e) {
      view.toast(readable(e), 'bad');
      setUpdating(false);
    }
  };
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
        onClick={() => void run()}
      >
        {updating ? t('launcher_updating') : t('launcher_update_btn')}
      </button>
    </section>
  );
}

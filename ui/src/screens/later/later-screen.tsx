import { LauncherBanner } from '../../components/launcher-banner';
import { t, type TextKey } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import type { ScreenId } from '../../types';

// Store, news, updates, account, support and settings get their own folders; until then the
// rail reaches a titled page, and the updates page already carries the launcher banner.
export function LaterScreen({ view, screen }: { view: ShellView; screen: ScreenId }) {
  return (
    <div class="page">
      <header class="page-head">
        <h1>{t(screen as TextKey)}</h1>
      </header>
      {screen === 'updates' && <LauncherBanner view={view} />}
    </div>
  );
}

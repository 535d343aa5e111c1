import { pendingUpdates } from '../catalog/product-state';
import { t, type TextKey } from '../i18n/texts';
import { isStatic, type ShellView } from '../shell/operations';
import type { ScreenId } from '../types';
import { StatusLight } from './status-light';

const staticEntries: ScreenId[] = ['products', 'news', 'updates', 'support'];
const serverEntries: ScreenId[] = [
  'home',
  'products',
  'store',
  'news',
  'updates',
  'account',
  'support',
];

export function updateCount(view: ShellView): number {
  return pendingUpdates(view.catalog, view.installed).length + (view.launcherUpdate ? 1 : 0);
}

export function Rail({ view }: { view: ShellView }) {
  const staticMode = isStatic(view.session);
  const entries = staticMode ? staticEntries : serverEntries;
  const current: ScreenId = view.screen === 'app' ? 'products' : view.screen;
  const count = updateCount(view);
  const label = (id: ScreenId): string =>
    staticMode && id === 'products' ? t('apps') : t(id as TextKey);
  const status = view.online
    ? staticMode
      ? 'Online'
      : (view.session.profile?.email ?? 'Online')
    : 'Offline';
  return (
    <aside class="rail">
      <div class="drag-strip" data-drag-region />
      <div class="brand">
        <svg class="mark" viewBox="0 0 24 24" aria-hidden="true">
          <path d="M5 3h4v7l6-7h5l-7 8 7 10h-5l-5-7-1 1v6H5z" fill="currentColor" />
        </svg>
        <span>KAVELO</span>
      </div>
      <nav aria-label="KAVELO">
        <ul>
          {entries.map((id) => (
            <li key={id}>
              <button
                type="button"
                class="rail-entry"
                aria-current={current === id ? 'page' : undefined}
                onClick={() => view.go(id)}
              >
                <span>{label(id)}</span>
                {id === 'updates' && count > 0 && <span class="badge">{count}</span>}
              </button>
            </li>
          ))}
        </ul>
      </nav>
      <div class="rail-foot">
        <StatusLight light={view.online ? 'ok' : 'warn'} />
        <span class="rail-status">{status}</span>
        <button
          type="button"
          class="btn quiet gear"
          aria-label={t('settings')}
          title={t('settings_open')}
          aria-current={view.screen === 'settings' ? 'page' : undefined}
          onClick={() => view.go('settings')}
        >
          <svg viewBox="0 0 24 24" aria-hidden="true">
            <path
              fill="currentColor"
              d="M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7Zm9 4.6v-2.2l-2.5-.4a6.9 6.9 0 0 0-.7-1.7l1.5-2-1.6-1.6-2 1.5a6.9 6.9 0 0 0-1.7-.7L13.6 3h-2.2l-.4 2.5c-.6.1-1.2.4-1.7.7l-2-1.5-1.6 1.6 1.5 2c-.3.5-.6 1.1-.7 1.7L3 10.9v2.2l2.5.4c.1.6.4 1.2.7 1.7l-1.5 2 1.6 1.6 2-1.5c.5.3 1.1.6 1.7.7l.4 2.5h2.2l.4-2.5c.6-.1 1.2-.4 1.7-.7l2 1.5 1.6-1.6-1.5-2c.3-.5.6-1.1.7-1.7z"
            />
          </svg>
        </button>
      </div>
    </aside>
  );
}

import { useEffect, useState } from 'preact/hooks';
import * as bridge from '../../bridge';
import { formatSize } from '../../format/format';
import { readable } from '../../errors';
import { t } from '../../i18n/texts';
import { isStatic, type ShellView } from '../../shell/operations';
import type { Channel, Settings, Theme } from '../../types';
import { AboutPanel } from './about-panel';
import { DiagnosticsTable } from './diagnostics-table';
import { KeptVersionsRow } from './kept-versions';
import { Switch } from '../../components/switch';
import { Segmented, SettingRow } from './setting-row';

const intervals = [1, 3, 6, 12, 24];

export function SettingsScreen({ view }: { view: ShellView }) {
  const s = view.settings;
  const [dir, setDir] = useState(s.install_dir);
  const [cache, setCache] = useState<number | null>(null);
  const [report, setReport] = useState<unknown>(undefined);
  const [diagRunning, setDiagRunning] = useState(false);
  const [clearing, setClearing] = useState(false);

  useEffect(() => {
    bridge.cacheSize().then(setCache, () => setCache(null));
  }, []);

  // The shell merges each change onto the latest stored record; the screen shows what is stored.
  const save = async (change: Partial<Settings>): Promise<Settings | null> => {
    try {
      return await view.saveSettings(change);
    } catch (e) {
      view.toast(readable(e), 'bad');
      return null;
    }
  };
  const saveLocation = async () => {
    const stored = await save({ install_dir: dir.trim() });
    if (stored) setDir(stored.install_dir);
  };

  const clear = async () => {
    setClearing(true);
    try {
      const freed = await bridge.clearCache();
      view.toast(t('cleared', { size: formatSize(freed) }));
      setCache(0);
    } catch (e) {
      view.toast(readable(e), 'bad');
    } finally {
      setClearing(false);
    }
  };

  const runDiagnostics = async () => {
    setReport(undefined);
    setDiagRunning(true);
    try {
      setReport(await bridge.diagnostics());
    } catch (e) {
      view.toast(readable(e), 'bad');
    } finally {
      setDiagRunning(false);
    }
  };

  return (
    <div class="page">
      <header class="page-head">
        <h1>{t('settings')}</h1>
      </header>

      <section class="panel settings-section" aria-labelledby="s-general">
        <h2 id="s-general">{t('s_general')}</h2>
        <SettingRow title={t('appearance')} help={t('theme_sub')}>
          {(id) => (
            <Segmented<Theme>
              labelId={id}
              value={s.theme}
              choices={[
                { value: 'system', label: t('theme_system') },
                { value: 'light', label: t('theme_light') },
                { value: 'dark', label: t('theme_dark') },
              ]}
              onChange={(theme) => void save({ theme })}
            />
          )}
        </SettingRow>
        <SettingRow title={t('language')}>
          {(id) => (
            <Segmented
              labelId={id}
              value={s.language === 'en' ? 'en' : 'cs'}
              choices={[
                { value: 'cs', label: 'Čeština' },
                { value: 'en', label: 'English' },
              ]}
              onChange={(language) => void save({ language })}
            />
          )}
        </SettingRow>
      </section>

      <section class="panel settings-section" aria-labelledby="s-updates">
        <h2 id="s-updates">{t('s_updates')}</h2>
        <SettingRow title={t('auto_updates')} help={t('auto_updates_sub')}>
          {(id) => (
            <Switch labelId={id} checked={s.auto_update} onChange={(auto_update) => void save({ auto_update })} />
          )}
        </SettingRow>
        <SettingRow title={t('check_interval')} help={t('check_interval_sub')}>
          {(id) => (
            <select
              class="field"
              aria-labelledby={id}
              value={String(s.check_interval_hours)}
              onChange={(e) => void save({ check_interval_hours: Number(e.currentTarget.value) })}
            >
              {(intervals.includes(s.check_interval_hours) ? intervals : [s.check_interval_hours, ...intervals]).map((n) => (
                <option key={n} value={String(n)}>
                  {n === 1 ? t('every_1') : t('every', { n })}
                </option>
              ))}
            </select>
          )}
        </SettingRow>
        <SettingRow title={t('notifications')} help={t('notifications_sub')}>
          {(id) => (
            <Switch labelId={id} checked={s.notifications} onChange={(notifications) => void save({ notifications })} />
          )}
        </SettingRow>
      </section>

      <section class="panel settings-section" aria-labelledby="s-startup">
        <h2 id="s-startup">{t('s_startup')}</h2>
        <SettingRow title={t('launch_at_login')} help={t('launch_at_login_sub')}>
          {(id) => (
            <Switch labelId={id} checked={s.launch_at_login} onChange={(launch_at_login) => void save({ launch_at_login })} />
          )}
        </SettingRow>
        <SettingRow title={t('run_in_background')} help={t('run_in_background_sub')}>
          {(id) => (
            <Switch
              labelId={id}
              checked={s.run_in_background}
              onChange={(run_in_background) => void save({ run_in_background })}
            />
          )}
        </SettingRow>
      </section>

      <section class="panel settings-section" aria-labelledby="s-install">
        <h2 id="s-install">{t('s_install')}</h2>
        <SettingRow title={t('install_location')} help={t('install_location_sub')}>
          {(id) => (
            <form
              class="inline-form"
              onSubmit={(e) => {
                e.preventDefault();
                void saveLocation();
              }}
            >
              <input
                class="field"
                aria-labelledby={id}
                value={dir}
                onInput={(e) => setDir(e.currentTarget.value)}
              />
              <button type="submit" class="btn" disabled={dir === s.install_dir}>
                {t('save')}
              </button>
            </form>
          )}
        </SettingRow>
        <SettingRow title={t('downloads')} help={t('downloads_sub')}>
          {() => (
            <>
              <span class="faint" aria-live="polite">
                {cache === null ? '' : cache === 0 ? t('nothing') : formatSize(cache)}
              </span>
              <button
                type="button"
                class="btn"
                disabled={cache === null || cache === 0 || clearing}
                onClick={() => void clear()}
              >
                {t('clear')}
              </button>
            </>
          )}
        </SettingRow>
        <SettingRow title={t('keep_previous')} help={t('keep_previous_sub')}>
          {(id) => (
            <Switch
              labelId={id}
              checked={s.keep_previous !== false}
              onChange={(keep_previous) => void save({ keep_previous })}
            />
          )}
        </SettingRow>
        <KeptVersionsRow view={view} />
        {!isStatic(view.session) && (
          <SettingRow title={t('account_settings')}>
            {() => (
              <button type="button" class="btn" onClick={() => view.go('account')}>
                {t('open_account')}
              </button>
            )}
          </SettingRow>
        )}
      </section>

      <details class="panel settings-section fold">
        <summary>{t('advanced')}</summary>
        <SettingRow title={t('channel')} help={t('channel_sub')}>
          {(id) => (
            <Segmented<Channel>
              labelId={id}
              value={s.channel}
              choices={[
                { value: 'stable', label: t('ch_stable') },
                { value: 'beta', label: t('ch_beta') },
                { value: 'dev', label: t('ch_dev') },
              ]}
              onChange={(channel) => void save({ channel })}
            />
          )}
        </SettingRow>
        <SettingRow title={t('diagnostics')} help={t('diagnostics_sub')}>
          {() => (
            <button type="button" class="btn" disabled={diagRunning} onClick={() => void runDiagnostics()}>
              {t('run_diag')}
            </button>
          )}
        </SettingRow>
        {report !== undefined && <DiagnosticsTable report={report} label={t('diagnostics')} />}
      </details>

      <AboutPanel view={view} />
    </div>
  );
}

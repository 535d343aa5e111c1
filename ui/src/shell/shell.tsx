import { useEffect } from 'preact/hooks';
import * as bridge from '../bridge';
import { Rail } from '../components/rail';
import { RunningDialog } from '../components/running-dialog';
import { Toasts } from '../components/toasts';
import { VerifyDialog } from '../components/verify-dialog';
import { AppScreen } from '../screens/app/app-screen';
import { HomeScreen } from '../screens/home/home-screen';
import { AccountScreen } from '../screens/account/account-screen';
import { NewsScreen } from '../screens/news/news-screen';
import { ProductsScreen } from '../screens/products/products-screen';
import { SettingsScreen } from '../screens/settings/settings-screen';
import { StoreScreen } from '../screens/store/store-screen';
import { SupportScreen } from '../screens/support/support-screen';
import { UpdatesScreen } from '../screens/updates/updates-screen';
import type { ShellView } from './operations';
import type { Store } from './store';

const hourMs = 3600 * 1000;
const defaultIntervalHours = 6;

function Screen({ view }: { view: ShellView }) {
  switch (view.screen) {
    case 'home':
      return <HomeScreen view={view} />;
    case 'products':
      return <ProductsScreen view={view} />;
    case 'app':
      return <AppScreen view={view} />;
    case 'store':
      return <StoreScreen view={view} />;
    case 'news':
      return <NewsScreen view={view} />;
    case 'updates':
      return <UpdatesScreen view={view} />;
    case 'account':
      return <AccountScreen view={view} />;
    case 'support':
      return <SupportScreen view={view} />;
    case 'settings':
      return <SettingsScreen view={view} />;
  }
}

// The update timer and the event subscriptions live with the shell and start anew when the
// computer, the channel, notifications or the interval change.
function useChecksAndEvents(view: ShellView, store: Store) {
  const { os, arch } = view.session;
  const { channel, notifications, check_interval_hours } = view.settings;
  useEffect(() => {
    const ops = view.ops;
    const offs = [
      bridge.onMenu((id) => {
        if (id === 'settings') ops.go('settings');
        else if (id === 'about') ops.go('settings', 'about');
        else if (id === 'check') {
          ops.go('updates');
          void ops.refresh();
        }
      }),
      bridge.onDeepLink((link) => {
        ops.go(link.action === 'update' ? 'updates' : 'app', link.id);
        void ops.refresh();
      }),
      bridge.onProgress((entry) =>
        store.set((d) => ({ progress: { ...d.progress, [entry.product_id]: entry } })),
      ),
    ];
    void ops.refresh();
    const hours = check_interval_hours > 0 ? check_interval_hours : defaultIntervalHours;
    const timer = setInterval(() => void ops.refresh(), hours * hourMs);
    return () => {
      clearInterval(timer);
      for (const off of offs) off();
    };
  }, [os, arch, channel, notifications, check_interval_hours]);
}

export function Shell({ view, store }: { view: ShellView; store: Store }) {
  useChecksAndEvents(view, store);
  const report = view.verifyReports[0];
  return (
    <div class="shell">
      <Rail view={view} />
      <main class="main">
        <div class="drag-strip" data-drag-region />
        <Screen key={`${view.screen}:${view.selected ?? ''}`} view={view} />
      </main>
      <Toasts toasts={view.toasts} />
      {view.running && (
        <RunningDialog
          request={view.running}
          onCancel={view.ops.dismissRunning}
          onQuit={() => void view.ops.quitAndContinue()}
        />
      )}
      {report && (
        <VerifyDialog
          key={report.product.id}
          report={report}
          canRepair={view.online && view.acting[report.product.id] === undefined}
          onClose={view.ops.closeVerifyReport}
          onRepair={() => {
            view.ops.closeVerifyReport();
            void view.ops.act(report.product, 'repair');
          }}
        />
      )}
    </div>
  );
}

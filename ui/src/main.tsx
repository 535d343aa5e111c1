import { render } from 'preact';
import * as bridge from './bridge';
import { setLanguage } from './i18n/texts';
import { App } from './app';
import { createOperations, storedCatalog } from './shell/operations';
import { startingData, Store } from './shell/store';
import { applyTheme, watchSystemAppearance } from './theme';

async function start() {
  // Nothing is drawn until both answer; if either fails, nothing is shown.
  const [settings, session] = await Promise.all([bridge.getSettings(), bridge.session()]);
  setLanguage(settings.language);
  applyTheme(settings.theme);

  const store = new Store(startingData(session, settings, storedCatalog(localStorage)));
  watchSystemAppearance(() => applyTheme(store.get().settings.theme));
  const root = document.getElementById('root');
  if (root) render(<App store={store} ops={createOperations(store, localStorage)} />, root);
}

void start().catch(() => {
  // Settings or session unreadable: the window stays empty.
});

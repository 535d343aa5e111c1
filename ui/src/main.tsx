import { render } from 'preact';
import * as bridge from './bridge';
import { readProducts } from './catalog/read';
import { setLanguage } from './i18n/texts';
import { App } from './app';
import { catalogKey, createOperations, isStatic } from './shell/operations';
import { startingData, Store } from './shell/store';
import { applyTheme, watchSystemAppearance } from './theme';

function storedCatalog() {
  try {
    return readProducts(JSON.parse(localStorage.getItem(catalogKey) ?? '[]'));
  } catch {
    return [];
  }
}

async function start() {
  // Nothing is drawn until both answer; if either fails, nothing is shown.
  const [settings, session] = await Promise.all([bridge.getSettings(), bridge.session()]);
  setLanguage(settings.language);
  applyTheme(settings.theme);

  const store = new Store(
    startingData(session, settings, storedCatalog(), isStatic(session) ? 'products' : 'home'),
  );
  watchSystemAppearance(() => applyTheme(store.get().settings.theme));
  // Back from the sign-in screens, the shell starts on its first screen.
  let signedIn = session.signed_in;
  store.subscribe(() => {
    const s = store.get().session;
    const arrived = s.signed_in && !signedIn;
    // Noted before the change below, which runs this listener again.
    signedIn = s.signed_in;
    if (arrived) store.set({ screen: isStatic(s) ? 'products' : 'home', selected: null });
  });
  const root = document.getElementById('root');
  if (root) render(<App store={store} ops={createOperations(store, localStorage)} />, root);
}

void start().catch(() => {
  // Settings or session unreadable: the window stays empty.
});

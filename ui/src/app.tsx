import { useEffect, useState } from 'preact/hooks';
import type { Operations } from './shell/operations';
import { SignInScreen } from './screens/sign-in/sign-in-screen';
import { Shell } from './shell/shell';
import type { Store } from './shell/store';

function useStore(store: Store) {
  const [data, setData] = useState(store.get());
  useEffect(() => store.subscribe(() => setData(store.get())), [store]);
  return data;
}

// Signed in: the shell. Signed out: the sign-in screens, until a sign-in replaces the session.
export function App({ store, ops }: { store: Store; ops: Operations }) {
  const data = useStore(store);
  if (!data.session.signed_in) return <SignInScreen onSession={ops.setSession} />;
  return <Shell view={{ ...data, ...ops, ops }} store={store} />;
}

import { useState } from 'preact/hooks';
import type { ShellView } from './operations';

// "Check now": one update check at a time, with the button disabled while it runs.
export function useCheckNow(view: ShellView): { checking: boolean; check: () => Promise<void> } {
  const [checking, setChecking] = useState(false);
  const check = async () => {
    setChecking(true);
    try {
      await view.refresh();
    } finally {
      setChecking(false);
    }
  };
  return { checking, check };
}

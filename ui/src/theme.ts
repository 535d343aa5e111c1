// The colour set follows "data-theme" on the root element.
import type { Theme } from './types';

export function resolveTheme(setting: Theme | string, systemDark: boolean): 'dark' | 'light' {
  return setting === 'dark' || (setting === 'system' && systemDark) ? 'dark' : 'light';
}

const darkQuery = () =>
  typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;

export function applyTheme(setting: Theme | string): void {
  document.documentElement.dataset.theme = resolveTheme(setting, darkQuery()?.matches ?? false);
}

// Calls back on every change of the system appearance; returns the unsubscribe.
export function watchSystemAppearance(onChange: () => void): () => void {
  const q = darkQuery();
  if (!q) return () => {};
  q.addEventListener('change', onChange);
  return () => q.removeEventListener('change', onChange);
}

import type { Toast } from '../shell/store';

// A polite live region at the bottom right: screen readers read new toasts when idle.
export function Toasts({ toasts }: { toasts: Toast[] }) {
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toasts.map((x) => (
        <div key={x.id} class={x.kind === 'bad' ? 'toast toast-bad' : 'toast'}>
          {x.text}
        </div>
      ))}
    </div>
  );
}

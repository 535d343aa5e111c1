export type Light = 'ok' | 'warn' | 'bad' | 'neutral';

// An 8-pixel dot; with a label it stands alone and tells its meaning to assistive technology.
export function StatusLight({ light, label }: { light: Light; label?: string }) {
  return label ? (
    <span class={`light light-${light}`} role="img" aria-label={label} title={label} />
  ) : (
    <span class={`light light-${light}`} aria-hidden="true" />
  );
}

import type { ComponentChildren } from 'preact';
import * as bridge from '../bridge';
import { t } from '../i18n/texts';
import { readable } from '../errors';
import type { Product, Progress } from '../types';

const phaseKeys = {
  resolving: 'ph_resolving',
  downloading: 'ph_downloading',
  verifying: 'ph_verifying',
  installing: 'ph_installing',
} as const;

export function percentOf(prog: Progress): number | null {
  if (prog.phase !== 'downloading' || prog.total <= 0) return null;
  return Math.min(100, Math.round((prog.received / prog.total) * 100));
}

export function ProgressBar({
  product,
  prog,
  toast,
}: {
  product: Product;
  prog: Progress;
  toast: (text: string, kind?: 'ok' | 'bad') => void;
}) {
  const percent = percentOf(prog);
  const key = prog.phase in phaseKeys ? phaseKeys[prog.phase as keyof typeof phaseKeys] : null;
  const cancel = () => {
    bridge.cancel(product.id).catch((e: unknown) => toast(`${product.name}: ${readable(e)}`, 'bad'));
  };
  return (
    <ActivityBar
      product={product}
      label={`${key ? t(key) : ''}${percent !== null ? ` ${percent} %` : ''}`}
      percent={percent}
    >
      {prog.phase === 'downloading' && (
        <button type="button" class="btn quiet small" onClick={cancel}>
          {t('cancel')}
        </button>
      )}
    </ActivityBar>
  );
}

// Work on a product in its accent colour: a text with an optional button, and a track filled to
// the percent, or an endlessly sliding bar when there is no percent.
export function ActivityBar({
  product,
  label,
  percent,
  children,
}: {
  product: Product;
  label: string;
  percent: number | null;
  children?: ComponentChildren;
}) {
  return (
    <div class="progress">
      <div class="progress-row">
        <span>{label}</span>
        {children}
      </div>
      <div
        class="track"
        role="progressbar"
        aria-label={product.name}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
      >
        <div
          class={percent === null ? 'fill sliding' : 'fill'}
          style={{
            width: percent === null ? undefined : `${percent}%`,
            background: product.accent || undefined,
          }}
        />
      </div>
    </div>
  );
}

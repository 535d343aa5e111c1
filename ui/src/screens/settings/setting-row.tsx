import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';
import { t } from '../../i18n/texts';

// A title with an optional "?" whose help shows as a tooltip on hover or focus, and the control,
// which is labelled by the title.
export function SettingRow({
  title,
  help,
  children,
}: {
  title: string;
  help?: string;
  children: (labelId: string) => ComponentChildren;
}) {
  const id = useId();
  return (
    <div class="setting-row">
      <div class="setting-title">
        <span id={`${id}-title`}>{title}</span>
        {help && (
          <span class="help-wrap">
            <button type="button" class="help" aria-label={t('help')} aria-describedby={`${id}-help`}>
              ?
            </button>
            <span id={`${id}-help`} role="tooltip" class="tip">
              {help}
            </span>
          </span>
        )}
      </div>
      <div class="setting-control">{children(`${id}-title`)}</div>
    </div>
  );
}

export function Segmented<V extends string>({
  labelId,
  value,
  choices,
  onChange,
}: {
  labelId: string;
  value: V;
  choices: { value: V; label: string }[];
  onChange: (v: V) => void;
}) {
  const name = useId();
  return (
    <div class="segmented" role="radiogroup" aria-labelledby={labelId}>
      {choices.map((c) => (
        <label key={c.value} class={c.value === value ? 'seg on' : 'seg'}>
          <input
            type="radio"
            name={name}
            value={c.value}
            checked={c.value === value}
            onChange={() => onChange(c.value)}
          />
          {c.label}
        </label>
      ))}
    </div>
  );
}

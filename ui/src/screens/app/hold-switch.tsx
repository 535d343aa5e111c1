import { useId, useState } from 'preact/hooks';
import { Switch } from '../../components/switch';
import { t } from '../../i18n/texts';
import type { Operations } from '../../shell/operations';
import type { Product } from '../../types';

// Holds the product at its installed version: automatic updates pass it by.
export function HoldSwitch({ product, held, ops }: { product: Product; held: boolean; ops: Operations }) {
  const id = useId();
  // The asked-for state while it is being stored; then the stored one again.
  const [asked, setAsked] = useState<boolean | null>(null);
  const change = async (next: boolean) => {
    setAsked(next);
    try {
      await ops.hold(product, next);
    } finally {
      setAsked(null);
    }
  };
  return (
    <div class="panel hold">
      <div class="hold-row">
        <span id={`${id}-title`}>{t('hold')}</span>
        <Switch
          labelId={`${id}-title`}
          describedBy={`${id}-sub`}
          checked={asked ?? held}
          disabled={asked !== null}
          onChange={(v) => void change(v)}
        />
      </div>
      <p id={`${id}-sub`} class="faint">
        {t('hold_sub')}
      </p>
    </div>
  );
}

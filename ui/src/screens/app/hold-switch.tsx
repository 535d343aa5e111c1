import { useId, useState } from 'preact/hooks';
import { Switch } from '../../components/switch';
import { t } from '../../i18n/texts';
import type { Operations } from '../../shell/operations';
import type { Product } from '../../types';

// Holds the product at its installed version: automatic updates pass it by.
export function HoldSwitch({ product, held, ops }: { product: Product; held: boolean; ops: Operations }) {
  const id = useId();
  const [saving, setSaving] = useState(false);
  const change = async (next: boolean) => {
    setSaving(true);
    try {
      await ops.hold(product, next);
    } finally {
      setSaving(false);
    }
  };
  return (
    <div class="panel hold">
      <div class="hold-row">
        <span id={`${id}-title`}>{t('hold')}</span>
        <Switch
          labelId={`${id}-title`}
          describedBy={`${id}-sub`}
          checked={held}
          disabled={saving}
          onChange={(v) => void change(v)}
        />
      </div>
      <p id={`${id}-sub`} class="faint">
        {t('hold_sub')}
      </p>
    </div>
  );
}

import { updateKind } from '../format/version';
import { t } from '../i18n/texts';

const keys = { major: 'kind_major', minor: 'kind_minor', patch: 'kind_patch' } as const;

export function KindTag({ from, to }: { from: string; to: string }) {
  const kind = updateKind(from, to);
  return <span class={`tag tag-${kind}`}>{t(keys[kind])}</span>;
}

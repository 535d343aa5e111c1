// The support e-mail and the facts it carries, derived from the shell state when drawn.
import { t } from '../../i18n/texts';
import type { InstalledMap, Product, Session, Support } from '../../types';

export const defaultWebsite = 'https://www.kavelo.cz';

export interface SupportDetails {
  address: string | null;
  website: string;
  apps: string[];
  system: string;
}

export function supportDetails(
  support: Support | null,
  catalog: Product[],
  installed: InstalledMap,
  session: Session,
): SupportDetails {
  const os = session.os === 'windows' ? 'Windows' : 'macOS';
  return {
    address: support && support.email !== '' ? support.email : null,
    website: support && support.web !== '' ? support.web : defaultWebsite,
    apps: catalog.flatMap((p) => {
      const inst = installed[p.id];
      return inst ? [`${p.name} ${inst.version}`] : [];
    }),
    system: `${os} · ${session.arch}`,
  };
}

export function mailLines(details: SupportDetails, launcherVersion: string): string[] {
  return [
    `KAVELO ${launcherVersion}`,
    `${t('system')}: ${details.system}`,
    `${t('apps')}: ${details.apps.length > 0 ? details.apps.join(', ') : t('none')}`,
  ];
}

export function mailtoUrl(address: string, lines: string[]): string {
  const body = `\n\n\n---\n${lines.join('\n')}`;
  return `mailto:${address}?subject=${encodeURIComponent(t('support_subject'))}&body=${encodeURIComponent(body)}`;
}

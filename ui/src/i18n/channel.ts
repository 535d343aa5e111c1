import { t } from './texts';

// The text of a release channel; a channel the tables do not know shows its own name.
export function channelText(channel: string): string {
  if (channel === 'stable') return t('ch_stable');
  if (channel === 'beta') return t('ch_beta');
  if (channel === 'dev') return t('ch_dev');
  return channel;
}

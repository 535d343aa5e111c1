import { useId, useRef } from 'preact/hooks';
import { formatDateTime } from '../format/format';
import { t, type TextKey } from '../i18n/texts';
import type { ReleaseNote } from '../types';
import { Modal } from './modal';

const channelKey = (channel: string): TextKey | null =>
  channel === 'beta' ? 'ch_beta' : channel === 'dev' ? 'ch_dev' : null;

export function ReleaseNotesList({ entries, current }: { entries: ReleaseNote[]; current: string }) {
  if (entries.length === 0) return <p class="faint">{t('no_notes')}</p>;
  return (
    <ul class="notes">
      {entries.map((e, i) => {
        const ch = e.channel !== 'stable' ? channelKey(e.channel) : null;
        return (
          <li key={`${e.version}-${i}`}>
            <div class="notes-head">
              <strong>{e.version}</strong>
              {e.channel !== 'stable' && <span class="tag">{ch ? t(ch) : e.channel}</span>}
              {e.version === current && <span class="tag tag-current">{t('current_version')}</span>}
              <span class="faint">{formatDateTime(e.published_at)}</span>
            </div>
            {e.notes !== '' && <p class="notes-text">{e.notes}</p>}
          </li>
        );
      })}
    </ul>
  );
}

export function ReleaseNotesDialog({
  title,
  entries,
  current,
  accent,
  onClose,
}: {
  title: string;
  entries: ReleaseNote[];
  current: string;
  accent: string;
  onClose: () => void;
}) {
  const id = useId();
  const closeRef = useRef<HTMLButtonElement>(null);
  return (
    <Modal labelledBy={id} onClose={onClose} initialFocus={closeRef} wide>
      <header class="modal-head" style={{ borderColor: accent || undefined }}>
        <h2 id={id}>{title}</h2>
        <button ref={closeRef} type="button" class="btn quiet" onClick={onClose}>
          {t('close')}
        </button>
      </header>
      <h3>{t('changelog')}</h3>
      <ReleaseNotesList entries={entries} current={current} />
    </Modal>
  );
}

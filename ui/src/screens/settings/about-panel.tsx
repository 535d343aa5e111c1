import { useEffect, useRef, useState } from 'preact/hooks';
import { Mark } from '../../components/mark';
import { ReleaseNotesDialog } from '../../components/release-notes';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';

export function AboutPanel({ view }: { view: ShellView }) {
  const [notesOpen, setNotesOpen] = useState(false);
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    if (view.selected === 'about') ref.current?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }, []);
  const version = view.session.launcher_version;
  return (
    <section ref={ref} class="panel section about" aria-labelledby="about-title">
      <Mark size={44} />
      <div>
        <h2 id="about-title">{t('about')}</h2>
        <p>{t('version_v', { v: version })}</p>
      </div>
      <button type="button" class="btn" onClick={() => setNotesOpen(true)}>
        {t('launcher_notes')}
      </button>
      {notesOpen && (
        <ReleaseNotesDialog
          title="KAVELO"
          entries={view.launcherNotes}
          current={version}
          accent=""
          onClose={() => setNotesOpen(false)}
        />
      )}
    </section>
  );
}

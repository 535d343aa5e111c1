import { KindTag } from '../../components/kind-tag';
import { isNewer } from '../../format/version';
import { channelText } from '../../i18n/channel';
import { t } from '../../i18n/texts';
import type { ShellView } from '../../shell/operations';
import { groupByDay, launcherId, newsEntries, type NewsEntry } from './timeline';

function Entry({ entry, view }: { entry: NewsEntry; view: ShellView }) {
  const { product, note, previous } = entry;
  const launcher = product.id === launcherId;
  const inst = launcher ? undefined : view.installed[product.id];
  const release = product.release;
  const canUpdate =
    inst !== undefined &&
    release !== null &&
    note.version === release.version &&
    isNewer(note.version, inst.version);
  return (
    <li class="news-entry">
      <span class="square" style={{ background: product.accent || undefined }} aria-hidden="true" />
      <div class="news-body">
        <div class="notes-head">
          {launcher ? (
            <strong>{product.name}</strong>
          ) : (
            <button type="button" class="link-btn name" onClick={() => view.go('app', product.id)}>
              {product.name}
            </button>
          )}
          <span>{note.version}</span>
          {previous !== null && <KindTag from={previous} to={note.version} />}
          {note.channel !== 'stable' && (
            <span class="tag">{channelText(note.channel)}</span>
          )}
          {inst?.version === note.version && (
            <span class="tag tag-current">{t('current_version')}</span>
          )}
          {canUpdate && (
            <button type="button" class="link-btn" onClick={() => view.go('updates', product.id)}>
              {t('to_update')}
            </button>
          )}
        </div>
        {note.notes !== '' && <p class="notes-text">{note.notes}</p>}
      </div>
    </li>
  );
}

export function NewsScreen({ view }: { view: ShellView }) {
  const groups = groupByDay(newsEntries(view.catalog, view.launcherNotes));
  return (
    <div class="page">
      <header class="page-head">
        <h1>{t('news')}</h1>
        <p class="sub">{t('news_sub')}</p>
      </header>
      {groups.length === 0 ? (
        <div class="empty panel">
          <p>{t('no_news')}</p>
        </div>
      ) : (
        groups.map((g, i) => (
          <section key={`${g.date}-${i}`} class="news-day" aria-label={g.date}>
            <h2 class="news-date">{g.date}</h2>
            <ol class="news-list panel">
              {g.entries.map((e) => (
                <Entry key={`${e.product.id}@${e.note.version}`} entry={e} view={view} />
              ))}
            </ol>
          </section>
        ))
      )}
    </div>
  );
}

import { StatusLight } from '../../components/status-light';

function text(v: unknown): string {
  if (typeof v === 'string') return v;
  if (v === null || v === undefined) return String(v);
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

// One row per report member, in the order received; booleans carry a light.
export function DiagnosticsTable({ report, label }: { report: unknown; label: string }) {
  const rows =
    report !== null && typeof report === 'object' && !Array.isArray(report)
      ? Object.entries(report as Record<string, unknown>)
      : [['', report] as [string, unknown]];
  return (
    <table class="diag" aria-label={label}>
      <tbody>
        {rows.map(([k, v]) => (
          <tr key={k}>
            <th scope="row" class="faint">
              {k}
            </th>
            <td>
              {typeof v === 'boolean' ? (
                <span class="diag-bool">
                  <StatusLight light={v ? 'ok' : 'bad'} />
                  {v ? 'true' : 'false'}
                </span>
              ) : (
                text(v)
              )}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

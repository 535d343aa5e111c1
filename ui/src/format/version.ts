// Version order and the kind of an update.

const whole = (piece: string): number => {
  const n = /^\d+$/.test(piece) ? Number(piece) : NaN;
  return Number.isFinite(n) ? n : 0;
};

function parts(version: string): { numbers: number[]; pre: string } {
  const [core = ''] = version.split('+', 1);
  const dash = core.indexOf('-');
  const numeric = dash < 0 ? core : core.slice(0, dash);
  const pre = dash < 0 ? '' : core.slice(dash + 1);
  return { numbers: numeric.split('.').map(whole), pre };
}

// Negative when a is older than b, zero when equal, positive when newer.
export function compareVersions(a: string, b: string): number {
  const x = parts(a);
  const y = parts(b);
  const n = Math.max(x.numbers.length, y.numbers.length);
  for (let i = 0; i < n; i++) {
    const d = (x.numbers[i] ?? 0) - (y.numbers[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  if (x.pre === y.pre) return 0;
  if (x.pre === '') return 1;
  if (y.pre === '') return -1;
  return x.pre < y.pre ? -1 : 1;
}

export const isNewer = (a: string, b: string) => compareVersions(a, b) > 0;

export type UpdateKind = 'major' | 'minor' | 'patch';

export function updateKind(from: string, to: string): UpdateKind {
  const nums = (v: string) => (v.split(/[-+]/, 1)[0] ?? '').split('.').map(whole);
  const a = nums(from);
  const b = nums(to);
  if ((a[0] ?? 0) !== (b[0] ?? 0)) return 'major';
  if ((a[1] ?? 0) !== (b[1] ?? 0)) return 'minor';
  return 'patch';
}

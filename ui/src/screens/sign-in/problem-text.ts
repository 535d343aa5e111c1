import { t } from '../../i18n/texts';
import type { FieldProblem } from './validate';

export function problemText(problem: FieldProblem | undefined, min = 0): string | null {
  if (problem === 'required') return t('field_required');
  if (problem === 'email') return t('field_email');
  if (problem === 'short') return t('field_short', { n: min });
  return null;
}

import type { Ref } from 'preact';
import { useId } from 'preact/hooks';

// A labelled input with an optional hint and its error, both tied to the input so that a screen
// reader reads them when the field takes the focus; the error is also announced as it appears.
export function FormField({
  label,
  value,
  onInput,
  type = 'text',
  autoComplete,
  error,
  hint,
  readOnly,
  inputRef,
}: {
  label: string;
  value: string;
  onInput?: (value: string) => void;
  type?: 'text' | 'email' | 'password';
  autoComplete?: string;
  error?: string | null;
  hint?: string;
  readOnly?: boolean;
  inputRef?: Ref<HTMLInputElement>;
}) {
  const id = useId();
  const described = [hint ? `${id}-hint` : '', error ? `${id}-error` : ''].filter(Boolean).join(' ');
  return (
    <div class="form-field">
      <label for={id}>{label}</label>
      <input
        ref={inputRef}
        id={id}
        class="field"
        type={type}
        value={value}
        readOnly={readOnly}
        autoComplete={autoComplete}
        aria-invalid={error ? 'true' : undefined}
        aria-describedby={described || undefined}
        onInput={(e) => onInput?.(e.currentTarget.value)}
      />
      {hint && (
        <p id={`${id}-hint`} class="faint">
          {hint}
        </p>
      )}
      {error && (
        <p id={`${id}-error`} class="field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

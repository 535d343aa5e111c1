// A check box drawn and announced as an on/off switch, labelled by another element.
export function Switch({
  labelId,
  describedBy,
  checked,
  disabled,
  onChange,
}: {
  labelId: string;
  describedBy?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  return (
    <input
      type="checkbox"
      role="switch"
      class="switch"
      aria-labelledby={labelId}
      aria-describedby={describedBy}
      checked={checked}
      disabled={disabled}
      onChange={(e) => onChange(e.currentTarget.checked)}
    />
  );
}

// The launcher's mark, drawn in the current text colour.
export function Mark({ size }: { size: number }) {
  return (
    <svg class="mark" viewBox="0 0 24 24" width={size} height={size} aria-hidden="true">
      <path d="M5 3h4v7l6-7h5l-7 8 7 10h-5l-5-7-1 1v6H5z" fill="currentColor" />
    </svg>
  );
}

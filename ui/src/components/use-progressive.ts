import { useEffect, useState } from 'preact/hooks';

const firstSlice = 8;
const slice = 16;

// How many items of a long list to draw: a first slice at once, then a slice per frame, so a
// catalog of hundreds of products never blocks the page in one long task.
export function useProgressiveCount(total: number): number {
  const [count, setCount] = useState(Math.min(total, firstSlice));
  useEffect(() => {
    if (count >= total) return;
    const frame = requestAnimationFrame(() => setCount((c) => Math.min(total, c + slice)));
    return () => cancelAnimationFrame(frame);
  }, [count, total]);
  return Math.min(count, total) < total ? count : total;
}

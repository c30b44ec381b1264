import { useCallback, useEffect, useRef, useState } from "react";

/**
 * A countdown in whole seconds, one step a second; the timer is cleared on unmount. Starting again
 * replaces a running countdown, and starting at 0 stops it.
 */
export function useCountdown(): [number, (seconds: number) => void] {
  const [left, setLeft] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const stop = () => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  const start = useCallback((seconds: number) => {
    stop();
    setLeft(Math.max(0, seconds));
    if (seconds <= 0) return;
    timer.current = setInterval(() => {
      setLeft((n) => {
        if (n <= 1) {
          stop();
          return 0;
        }
        return n - 1;
      });
    }, 1000);
  }, []);
  return [left, start];
}

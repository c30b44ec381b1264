// The update's progress bar. The progress is an estimate over time, not a measurement: a system package
// restarts the application before the command answers, so the bar waits at 90 until the window goes.
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";

const PROGRESS_START = 10;
const PROGRESS_STEP = 15;
const PROGRESS_CAP = 90;
const PROGRESS_TICK_MS = 500;

export function useEstimatedProgress() {
  const [progress, setProgress] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  const stop = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);

  const start = () => {
    setProgress(PROGRESS_START);
    stop();
    timer.current = setInterval(() => setProgress((p) => Math.min(p + PROGRESS_STEP, PROGRESS_CAP)), PROGRESS_TICK_MS);
  };

  const finish = () => {
    stop();
    setProgress(100);
  };

  return { progress, start, finish, stop };
}

export function InstallProgress({ progress, platformName }: { progress: number; platformName: string }) {
  return (
    <div className="mt-4" data-testid="update-progress">
      <div className="h-2 w-full overflow-hidden rounded-full bg-gray-200">
        <div
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={progress}
          className="h-full rounded-full bg-indigo-600 transition-all"
          style={{ width: `${progress}%` }}
        />
      </div>
      <p className="mt-2 flex items-center gap-2 text-xs text-gray-500">
        <Loader2 className="h-3.5 w-3.5 animate-spin" />
        {progress >= 100 ? "安装完成，正在重启..." : `正在下载 ${platformName} 安装包...`}
      </p>
    </div>
  );
}

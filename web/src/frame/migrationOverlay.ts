// The cover shown while the native side migrates the gateway's data. Plain page elements, so it works
// before and outside the component tree; installed once per page when this module loads.
import { hasBridge, listen, STORAGE_KEYS } from "../native";

export const OVERLAY_ID = "ulmaro-migration-overlay";
const TRACE_LIMIT = 2000;
const BRIDGE_POLL_MS = 50;
const BRIDGE_WAIT_MS = 20_000;
const FADE_MS = 220;

let startedAt = 0;
let elapsedTimer: ReturnType<typeof setInterval> | null = null;
let hideTimer: ReturnType<typeof setTimeout> | null = null;
let installing: Promise<void> | null = null;

function timeOfDay(d: Date): string {
  const p = (n: number, w = 2) => String(n).padStart(w, "0");
  return `${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())}.${p(d.getUTCMilliseconds(), 3)}`;
}

/** Appends one entry to "corvel-migration-trace", keeping its last 2,000 characters. */
export function trace(text: string): void {
  try {
    const previous = localStorage.getItem(STORAGE_KEYS.migrationTrace) ?? "";
    const next = `${previous}|${timeOfDay(new Date())} ${text}`;
    localStorage.setItem(STORAGE_KEYS.migrationTrace, next.slice(-TRACE_LIMIT));
  } catch {
    // the trace is a diagnostic aid only
  }
}

const KEYFRAMES = `
@keyframes ulmaro-mig-spin { to { transform: rotate(360deg); } }
@keyframes ulmaro-mig-slide { from { transform: translateX(-100%); } to { transform: translateX(300%); } }`;

function line(text: string, style: string): HTMLDivElement {
  const el = document.createElement("div");
  el.textContent = text;
  el.style.cssText = style;
  return el;
}

function createOverlay(): HTMLDivElement {
  const root = document.createElement("div");
  root.id = OVERLAY_ID;
  root.style.cssText = [
    "position:fixed",
    "inset:0",
    "z-index:2147483647",
    "display:flex",
    "flex-direction:column",
    "align-items:center",
    "justify-content:center",
    "gap:12px",
    "background:#1E1F22",
    "color:#F2F3F5",
    "font-family:system-ui,-apple-system,'Segoe UI',sans-serif",
    "opacity:0",
    "transition:opacity 0.2s ease",
  ].join(";");

  const style = document.createElement("style");
  style.textContent = KEYFRAMES;
  root.appendChild(style);

  const spinner = document.createElement("div");
  spinner.style.cssText =
    "width:48px;height:48px;box-sizing:border-box;border:4px solid #5865F2;border-top-color:transparent;" +
    "border-radius:50%;animation:ulmaro-mig-spin 0.9s linear infinite";
  root.appendChild(spinner);
  root.appendChild(line("正在升级数据，请稍候…", "font-size:18px;font-weight:600"));
  root.appendChild(line("首次启动需要更新数据格式，约需 1-2 分钟", "font-size:14px;color:#B5BAC1"));
  root.appendChild(line("请耐心等待，界面就绪后会自动进入", "font-size:12px;color:#949BA4"));

  const track = document.createElement("div");
  track.style.cssText = "width:220px;height:4px;border-radius:2px;background:#313338;overflow:hidden";
  const block = document.createElement("div");
  block.style.cssText = "width:33.333%;height:100%;border-radius:2px;background:#5865F2;animation:ulmaro-mig-slide 1.4s ease-in-out infinite";
  track.appendChild(block);
  root.appendChild(track);

  const elapsed = line("", "font-size:12px;color:#949BA4;display:none");
  elapsed.dataset.role = "elapsed";
  root.appendChild(elapsed);
  root.appendChild(line("请勿关闭窗口", "font-size:12px;color:#949BA4"));
  document.body.appendChild(root);
  return root;
}

export function showOverlay(): void {
  startedAt = Date.now();
  if (hideTimer) {
    clearTimeout(hideTimer);
    hideTimer = null;
  }
  const root = (document.getElementById(OVERLAY_ID) as HTMLDivElement | null) ?? createOverlay();
  root.style.display = "flex";
  requestAnimationFrame(() => {
    root.style.opacity = "1";
  });
  trace("overlay-shown");
  if (elapsedTimer) clearInterval(elapsedTimer);
  elapsedTimer = setInterval(() => {
    const seconds = Math.floor((Date.now() - startedAt) / 1000);
    if (seconds < 3) return;
    const el = root.querySelector<HTMLElement>('[data-role="elapsed"]');
    if (!el) return;
    el.textContent = `已用时 ${seconds} 秒`;
    el.style.display = "block";
  }, 1000);
}

export function hideOverlay(): void {
  if (elapsedTimer) {
    clearInterval(elapsedTimer);
    elapsedTimer = null;
  }
  const root = document.getElementById(OVERLAY_ID);
  if (!root) return;
  trace("overlay-hide");
  root.style.opacity = "0";
  if (hideTimer) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    root.style.display = "none";
  }, FADE_MS);
}

function waitForBridge(): Promise<boolean> {
  return new Promise((resolve) => {
    const begun = Date.now();
    const check = () => {
      if (hasBridge()) resolve(true);
      else if (Date.now() - begun >= BRIDGE_WAIT_MS) resolve(false);
      else setTimeout(check, BRIDGE_POLL_MS);
    };
    check();
  });
}

async function install(): Promise<void> {
  trace("install-start");
  const ready = await waitForBridge();
  trace(`ipc-ready=${ready}`);
  if (!ready) return;
  try {
    await listen("gateway:migration-started", (payload) => {
      trace(`EVENT started=${JSON.stringify(payload)}`);
      showOverlay();
    });
    await listen("gateway:migration-done", (payload) => {
      trace(`EVENT done=${JSON.stringify(payload)}`);
      hideOverlay();
    });
    trace("listeners-installed");
  } catch (e) {
    trace(`install-FAIL ${e instanceof Error ? e.message : String(e)}`);
  }
}

/** Runs once per page; later calls share the first. */
export function installMigrationOverlay(): Promise<void> {
  installing ??= install();
  return installing;
}

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../testing";

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = "";
  vi.useFakeTimers();
  vi.resetModules();
});
afterEach(() => {
  removeMockBridge();
  vi.useRealTimers();
});

const traceText = () => localStorage.getItem("corvel-migration-trace") ?? "";

describe("migration overlay", () => {
  it("shows on the started event, counts from 3 s, and hides 220 ms after the done event", async () => {
    installMockBridge();
    const overlay = await import("./migrationOverlay");
    await overlay.installMigrationOverlay();
    expect(traceText()).toMatch(/^\|\d\d:\d\d:\d\d\.\d{3} install-start\|\d\d:\d\d:\d\d\.\d{3} ipc-ready=true\|.* listeners-installed$/);

    window.__ULMARO_EVENTS__!.emit("gateway:migration-started", JSON.stringify({ version: "2026.1" }));
    const el = document.getElementById("ulmaro-migration-overlay")!;
    expect(el.style.display).toBe("flex");
    expect(el.textContent).toContain("正在升级数据，请稍候…");
    const elapsed = el.querySelector<HTMLElement>('[data-role="elapsed"]')!;
    await vi.advanceTimersByTimeAsync(2000);
    expect(elapsed.style.display).toBe("none");
    await vi.advanceTimersByTimeAsync(1000);
    expect(elapsed.textContent).toBe("已用时 3 秒");
    expect(elapsed.style.display).toBe("block");
    await vi.advanceTimersByTimeAsync(87_000);
    expect(elapsed.textContent).toBe("已用时 90 秒");

    window.__ULMARO_EVENTS__!.emit("gateway:migration-done", JSON.stringify({ version: "2026.1", ok: true, detail: "" }));
    await vi.advanceTimersByTimeAsync(219);
    expect(el.style.display).toBe("flex");
    await vi.advanceTimersByTimeAsync(1);
    expect(el.style.display).toBe("none");
    const t = traceText();
    expect(t).toContain('EVENT started={"version":"2026.1"}');
    expect(t).toContain("overlay-shown");
    expect(t).toContain('EVENT done={"version":"2026.1","ok":true,"detail":""}');
    expect(t).toContain("overlay-hide");
    // A second install does nothing more.
    await overlay.installMigrationOverlay();
    expect(traceText().match(/install-start/g)?.length).toBe(1);
  });

  it("without the bridge it gives up after 20 s; the trace keeps its last 2,000 characters", async () => {
    const overlay = await import("./migrationOverlay");
    localStorage.setItem("corvel-migration-trace", "x".repeat(1990));
    const done = overlay.installMigrationOverlay();
    await vi.advanceTimersByTimeAsync(20_000);
    await done;
    const t = traceText();
    expect(t.length).toBe(2000);
    expect(t.endsWith("ipc-ready=false")).toBe(true);
  });
});

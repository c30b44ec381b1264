// The benchmark page, served by both the shell build and the bare window. It reports its first
// script run, waits for the "bench:go" event, then awaits `calls` invoke round trips one after the
// other; the native side times them (performance.now() is clamped to 1 ms in this engine).
const bare = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bare;
// The same wire shape on both sides: one JSON text out, one JSON envelope text back.
const invoke = window.__ULMARO_IPC__
  ? window.__ULMARO_IPC__.invoke
  : (cmd, args) => bare.postMessage(JSON.stringify({ cmd, args })).then((r) => JSON.parse(r));

const mark = (what, extra = {}) => invoke('bench_mark', JSON.stringify({ what, ...extra }));

async function run(calls, warmup) {
  for (let i = 0; i < warmup; i++) await invoke('get_app_version', '{}');
  await mark('loop-start');
  for (let i = 0; i <= calls; i++) {
    const r = await invoke('get_app_version', '{}');
    if (!r.ok) return mark('failed', { detail: JSON.stringify(r) });
  }
  return mark('loop-end');
}

window.__ULMARO_EVENTS__ = {
  emit(name, payloadJson) {
    if (name !== 'bench:go') return;
    const { calls, warmup } = JSON.parse(payloadJson);
    run(calls, warmup);
  },
};

mark('first-script');

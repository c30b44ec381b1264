// The benchmark page, served by both the shell build and the bare window. It reports its first
// script run, waits for the "bench:go" event, then awaits `calls` invoke round trips one after the
// other; the native side times them (performance.now() is clamped to 1 ms in this engine). With
// `frames` in the go event it instead counts forwarded gateway event frames reaching its listener
// and reports when all have arrived.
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

let frames = 0;
let wanted = 0;
function onFrame(frame) {
  if (!frame || frame.event !== 'session.message') return;
  if (++frames === wanted) mark('frames-done');
}

function onEvent(name, payload) {
  if (name === 'gateway:event') return onFrame(payload);
  if (name !== 'bench:go') return;
  if (payload.frames) wanted = payload.frames;
  else run(payload.calls, payload.warmup);
}

window.__ULMARO_EVENTS__ = {
  emit(name, payloadJson) {
    onEvent(name, JSON.parse(payloadJson));
  },
  emitBatch(batch) {
    const a = JSON.parse(batch);
    for (let i = 0; i + 1 < a.length; i += 2) onEvent(a[i], a[i + 1]);
  },
};

mark('first-script');

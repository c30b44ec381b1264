// Injected before the page's own scripts; launch.mjs puts the configuration in place of the placeholder below.
// Defines the same bridge the real window's user script defines, forwarding every call to the test's
// Node side through the exposed binding `__ulmaroHost`, which answers with an envelope's JSON text.
(() => {
  const cfg = __MOCK_CONFIG__;
  if (cfg.testHooks) window.__ULMARO_TEST_HOOKS__ = true;
  try {
    for (const [key, value] of Object.entries(cfg.localStorage || {})) {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
    }
  } catch {
    // about:blank and the like have no storage
  }
  if (!cfg.bridge) return;
  window.__ULMARO_IPC__ = {
    ready: true,
    invoke: (cmd, argsJson) => window.__ulmaroHost({ kind: "invoke", name: cmd, argsJson }),
    shell: (op, argsJson) => window.__ulmaroHost({ kind: "shell", name: op, argsJson }),
  };
})();

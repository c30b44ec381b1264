// The Node side of the page-test bridge: a table of command answers that tests may override, and a log
// of every call in order. Plain answers are the declaration's examples (src/native/answers.ts).
import { loadAnswers } from "./answers.mjs";

const ANSWERS = await loadAnswers();
const declared = (name) => () => structuredClone(ANSWERS[name]);

const notFound = (name) => {
  throw `Command ${name} not found`;
};

const OPENER_SCHEMES = ["mailto:", "tel:", "http:", "https:"];

export function createMockNative({ commands = {}, shell = {}, httpAllow = [] } = {}) {
  const calls = [];
  const configFiles = new Map();
  const keyring = new Map();

  const defaults = {
    ...Object.fromEntries(
      [
        "get_platform",
        "get_machine_hash",
        "get_device_name",
        "get_openclaw_token",
        "has_ai_provider",
        "get_app_version",
        "check_update",
        "restrict_config_file",
        "close_window",
        "write_openclaw_agent_file",
        "read_openclaw_agent_file",
        "write_openclaw_agent_skill",
        "delete_openclaw_agent",
        "install_corvel_chrome",
        "register_corvel_chrome_mcp",
      ].map((name) => [name, declared(name)]),
    ),
    read_corvel_config: ({ key }) => (configFiles.has(key) ? structuredClone(configFiles.get(key)) : {}),
    write_corvel_config: ({ key, value }) => {
      configFiles.set(key, structuredClone(value));
      return "ok";
    },
    keyring_store_secret: ({ key, secret }) => {
      if (secret === "") keyring.delete(key);
      else keyring.set(key, secret);
      return "ok";
    },
    keyring_read_secret: ({ key }) => keyring.get(key) ?? null,
    // Agents and the browser bridge, answering as the native side does when the gateway takes everything.
    register_openclaw_agent: ({ agentId }) => {
      const id = String(agentId).trim();
      if (id === "") throw "Agent ID 不能为空";
      if (!/^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/.test(id)) throw "Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64";
      return id;
    },
    ensure_corvel_chrome_bridge: () => ({ ok: true, running: true }),
    get_os_name: () => notFound("get_os_name"),
    clear_agent_sessions: () => notFound("clear_agent_sessions"),
  };

  // Only https to an allowed origin, like the window's permission table.
  const httpAllowed = (url) => {
    try {
      const u = new URL(url);
      return u.protocol === "https:" && httpAllow.some((origin) => url.startsWith(origin));
    } catch {
      return false;
    }
  };

  const shellDefaults = {
    "window.minimize": () => null,
    "window.toggleMaximize": () => null,
    "window.startDragging": () => null,
    "window.setTitle": () => null,
    "window.close": () => null,
    "opener.openUrl": ({ url }) => {
      if (!OPENER_SCHEMES.some((s) => String(url).startsWith(s))) throw `opener: URL not allowed: ${url}`;
      return null;
    },
    "clipboard.readText": () => "",
    // A canned 2 × 2 picture: raw RGBA pixels, as the window's clipboard answers.
    "clipboard.readImage": () => ({ width: 2, height: 2, rgba: Buffer.alloc(16, 0xff).toString("base64") }),
    "http.fetch": async ({ method, url, headers, body }) => {
      if (!httpAllowed(url)) throw `http: URL not allowed: ${url}`;
      const res = await fetch(url, { method, headers, body: body ? Buffer.from(body, "base64") : undefined });
      return {
        status: res.status,
        status_text: res.statusText,
        headers: [...res.headers.entries()],
        url: res.url,
        body: Buffer.from(await res.arrayBuffer()).toString("base64"),
      };
    },
  };

  const table = { invoke: { ...defaults, ...commands }, shell: { ...shellDefaults, ...shell } };

  async function handle({ kind, name, argsJson }) {
    const args = JSON.parse(argsJson);
    calls.push({ kind, name, args });
    const fn = table[kind][name];
    try {
      if (!fn) notFound(name);
      const value = await fn(args);
      return JSON.stringify({ ok: true, value: value === undefined ? null : value });
    } catch (e) {
      return JSON.stringify({ ok: false, error: e instanceof Error ? e.message : String(e) });
    }
  }

  return { calls, configFiles, keyring, table, handle, namesCalled: () => calls.map((c) => c.name) };
}

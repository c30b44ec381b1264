import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge } from "../testing";

// Modules that read settings or cache answers once per page are loaded afresh for each test.
async function load() {
  vi.resetModules();
  return {
    shell: await import("./shell"),
    settings: await import("./settings"),
    device: await import("./device"),
    platform: await import("./platform"),
  };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => removeMockBridge());

describe("invoke", () => {
  it("answers the value and rejects with the plain error text", async () => {
    const { shell } = await load();
    const mock = installMockBridge({
      get_app_version: () => "1.5.0",
      write_corvel_config: () => {
        throw "写入配置失败: Permission denied (os error 13)";
      },
    });
    await expect(shell.invoke("get_app_version")).resolves.toBe("1.5.0");
    await expect(shell.invoke("write_corvel_config", { key: "k", value: 1 })).rejects.toBe("写入配置失败: Permission denied (os error 13)");
    await expect(shell.invoke("get_os_name")).rejects.toBe("Command get_os_name not found");
    expect(mock.calls[1]).toEqual({ kind: "invoke", name: "write_corvel_config", args: { key: "k", value: 1 } });
  });

  it("accepts envelopes as objects and refuses malformed replies", async () => {
    const { shell } = await load();
    window.__ULMARO_IPC__ = {
      ready: true,
      invoke: async (cmd) => (cmd === "obj" ? { ok: true, value: { a: 1 } } : cmd === "bad" ? "not json" : { ok: false, error: "nope" }),
      shell: async () => ({ ok: true, value: null }),
    };
    await expect(shell.invoke("obj")).resolves.toEqual({ a: 1 });
    await expect(shell.invoke("err")).rejects.toBe("nope");
    await expect(shell.invoke("bad")).rejects.toBe("invalid reply from native bridge");
  });

  it("rejects without a bridge", async () => {
    const { shell } = await load();
    await expect(shell.invoke("get_machine_hash")).rejects.toBe(shell.NO_BRIDGE_ERROR);
  });

  it("delivers host events to every listener until it stops listening", async () => {
    const { shell } = await load();
    const seen: unknown[] = [];
    const stop = await shell.listen("gateway:event", (p) => seen.push(p));
    await shell.listen("gateway:event", (p) => seen.push(["second", p]));
    const payload = { text: "</script>\"'\u2028" };
    window.__ULMARO_EVENTS__!.emit("gateway:event", JSON.stringify(payload));
    stop();
    window.__ULMARO_EVENTS__!.emit("gateway:event", "null");
    expect(seen).toEqual([payload, ["second", payload], ["second", null]]);
  });

  it("delivers a batch one event at a time, in order, each payload as sent", async () => {
    const { shell } = await load();
    const seen: unknown[] = [];
    await shell.listen("gateway:event", (p) => seen.push(["event", p]));
    await shell.listen("gateway:error", (p) => seen.push(["error", p]));
    await shell.listen("gateway:disconnected", () => {
      throw new Error("a failing listener stops nothing");
    });
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    window.__ULMARO_EVENTS__!.emitBatch!(
      '["gateway:event",{"seq":1},"gateway:event","42","gateway:disconnected",null,"gateway:error","socket gone","gateway:event",[2]]',
    );
    // A payload that is a JSON string stays a string: "42" is not read again as a number.
    expect(seen).toEqual([
      ["event", { seq: 1 }],
      ["event", "42"],
      ["error", "socket gone"],
      ["event", [2]],
    ]);
    window.__ULMARO_EVENTS__!.emitBatch!("not json");
    expect(seen).toHaveLength(4);
    spy.mockRestore();
  });
});

describe("service settings", () => {
  it.each([
    ["missing", null, "https://community.ulmaro.example", ""],
    ["set", JSON.stringify({ apiUrl: "http://127.0.0.2:8080", gwToken: "tok" }), "http://127.0.0.2:8080", "tok"],
    ["empty values", JSON.stringify({ apiUrl: "", gwToken: "" }), "https://community.ulmaro.example", ""],
    ["not JSON", "{oops", "https://community.ulmaro.example", ""],
    ["a list", "[1]", "https://community.ulmaro.example", ""],
  ])("corvel-gateway %s", async (_name, raw, base, token) => {
    if (raw !== null) localStorage.setItem("corvel-gateway", raw);
    const { settings } = await load();
    expect(settings.serviceBaseUrl).toBe(base);
    expect(settings.readGatewayToken()).toBe(token);
  });

  it("reads the base address once per page", async () => {
    localStorage.setItem("corvel-gateway", JSON.stringify({ apiUrl: "http://127.0.0.2:8080" }));
    const { settings } = await load();
    settings.writeGatewaySettings({ apiUrl: "http://127.0.0.3:9090" });
    expect(settings.serviceBaseUrl).toBe("http://127.0.0.2:8080");
    expect(settings.resolveMediaUrl("/avatars/a.png")).toBe("http://127.0.0.2:8080/avatars/a.png");
    expect(settings.resolveMediaUrl("https://cdn/x.png")).toBe("https://cdn/x.png");
  });

  it("syncs the token from openclaw.json and mirrors it into the gateway file", async () => {
    localStorage.setItem("corvel-gateway", JSON.stringify({ gwToken: "old", timeout: 5000 }));
    const files: Record<string, unknown> = { gateway: { apiUrl: "http://127.0.0.2:1", gwToken: "" } };
    installMockBridge({
      read_corvel_config: ({ key }) => files[key as string] ?? {},
      write_corvel_config: ({ key, value }) => {
        files[key as string] = value;
        return "ok";
      },
      get_openclaw_token: () => "fresh-token",
    });
    const { settings } = await load();
    // The file names another address than the one this page loaded with.
    expect(await settings.syncGatewayToken()).toBe(true);
    const expected = { gwToken: "fresh-token", timeout: 5000, apiUrl: "http://127.0.0.2:1" };
    expect(JSON.parse(localStorage.getItem("corvel-gateway")!)).toEqual(expected);
    expect(files.gateway).toEqual(expected);
  });

  it.each([
    ["(未检测到)", () => "(未检测到)"],
    [
      "a failed read",
      () => {
        throw "boom";
      },
    ],
  ])("keeps the stored token after %s", async (_name, answer) => {
    localStorage.setItem("corvel-gateway", JSON.stringify({ gwToken: "kept" }));
    const mock = installMockBridge({ read_corvel_config: () => ({}), get_openclaw_token: answer });
    const { settings } = await load();
    expect(await settings.syncGatewayToken()).toBe(false);
    expect(settings.readGatewayToken()).toBe("kept");
    expect(mock.calls.some((c) => c.name === "write_corvel_config")).toBe(false);
  });
});

describe("device identity", () => {
  it("takes the native machine hash and stores it", async () => {
    const mock = installMockBridge({ get_machine_hash: () => "4c4c4544-0042" });
    const { device } = await load();
    await expect(device.getMachineHash()).resolves.toBe("4c4c4544-0042");
    await expect(device.getMachineHash()).resolves.toBe("4c4c4544-0042");
    expect(mock.calls).toHaveLength(1);
    expect(localStorage.getItem("machine_hash")).toBe("4c4c4544-0042");
  });

  it.each([
    ["nothing stored", null, /^browser-[A-Za-z0-9+/=]{16}$/],
    ["an older machine_ value", "machine_abc", /^browser-[A-Za-z0-9+/=]{16}$/],
    ["an earlier answer", "4c4c4544-0042", /^4c4c4544-0042$/],
  ])("falls back without a bridge, with %s", async (_name, previous, pattern) => {
    if (previous) localStorage.setItem("machine_hash", previous);
    const { device } = await load();
    const hash = await device.getMachineHash();
    expect(hash).toMatch(pattern);
    expect(localStorage.getItem("machine_hash")).toBe(hash);
    const again = await load();
    await expect(again.device.getMachineHash()).resolves.toBe(hash);
  });

  it.each([
    ["my-laptop", "my-laptop"],
    ["Unknown Device", "Linux PC"],
    ["", "Linux PC"],
  ])("device name %j gives %j", async (answer, expected) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (X11; Linux x86_64)");
    installMockBridge({ get_device_name: () => answer });
    const { device } = await load();
    await expect(device.getDeviceName()).resolves.toBe(expected);
  });

  it("derives the operating system when get_os_name is not answered", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    installMockBridge({});
    const { device } = await load();
    await expect(device.getOS()).resolves.toBe("Linux");
  });

  it.each([
    ["Win32", "", "Windows"],
    ["MacIntel", "", "macOS"],
    ["", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iOS"],
    ["", "Mozilla/5.0 (Linux; Android 14)", "Android"],
    ["", "curl/8", "Unknown"],
  ])("platform %j with user agent %j is %s", async (platform, ua, expected) => {
    const { device } = await load();
    expect(device.osFromBrowser(platform, ua)).toBe(expected);
  });
});

describe("platform and fetch", () => {
  it.each([
    ["windows", "windows"],
    ["linux", "other"],
  ])("get_platform %s gives %s", async (answer, expected) => {
    const mock = installMockBridge({ get_platform: () => ({ platform: answer, package_type: "deb", need_sudo: true }) });
    const { platform } = await load();
    await expect(platform.detectPlatform()).resolves.toBe(expected);
    await platform.detectPlatform();
    expect(mock.calls).toHaveLength(1);
  });

  it("once the platform is known, a request leaves in the caller's own turn, ahead of whatever the page queued", async () => {
    installMockBridge({ get_platform: () => ({ platform: "linux", package_type: "deb", need_sudo: true }) });
    const { platform } = await load();
    await platform.detectPlatform();
    const fetched = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response("{}"));
    const answer = platform.platformFetch("http://127.0.0.1:1/api/x");
    expect(fetched).toHaveBeenCalledTimes(1);
    await answer;
  });

  it("nativeFetch sends text as UTF-8 bytes, headers in order, and no body for a form", async () => {
    const mock = installMockBridge({
      corvel_fetch: () => ({
        status: 201,
        status_text: "Created",
        headers: [
          ["content-type", "application/json"],
          ["x-b", "2"],
        ],
        url: "https://svc/api",
        body: [...new TextEncoder().encode('{"ok":"好"}')],
      }),
    });
    const { platform } = await load();
    const res = await platform.nativeFetch("https://svc/api", {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer t" },
      body: "好",
    });
    expect(res.status).toBe(201);
    expect(res.statusText).toBe("Created");
    await expect(res.json()).resolves.toEqual({ ok: "好" });
    expect(mock.calls[0].args.req).toEqual({
      method: "POST",
      url: "https://svc/api",
      headers: [
        ["Content-Type", "application/json"],
        ["Authorization", "Bearer t"],
      ],
      body: [229, 165, 189],
    });

    const form = new FormData();
    form.append("file", new Blob(["x"]), "a.txt");
    await platform.nativeFetch(new URL("https://svc/up"), { method: "POST", body: form });
    expect(mock.calls[1].args.req).toMatchObject({ method: "POST", url: "https://svc/up", body: null });

    await platform.nativeFetch("https://svc/bin", { method: "PUT", body: new Uint8Array([0, 255]) });
    expect((mock.calls[2].args.req as { body: number[] }).body).toEqual([0, 255]);
  });

  it("platformFetch uses the web view's fetch on Linux", async () => {
    installMockBridge({ get_platform: () => ({ platform: "linux", package_type: "deb", need_sudo: true }) });
    const fetchSpy = vi.fn(async () => new Response("ok"));
    vi.stubGlobal("fetch", fetchSpy);
    const { platform } = await load();
    const res = await platform.platformFetch("http://127.0.0.1:1/api/x", { method: "GET" });
    await expect(res.text()).resolves.toBe("ok");
    expect(fetchSpy).toHaveBeenCalledWith("http://127.0.0.1:1/api/x", { method: "GET" });
    vi.unstubAllGlobals();
  });

  it.each([
    ["a network failure speaks Chinese", new TypeError("Load failed"), { name: "TypeError", message: "网络连接失败，请检查网络后重试" }],
    ["an abort passes unchanged", new DOMException("Fetch is aborted", "AbortError"), { name: "AbortError", message: "Fetch is aborted" }],
  ])("platformFetch on Linux: %s", async (_name, failure, expected) => {
    installMockBridge({ get_platform: () => ({ platform: "linux", package_type: "deb", need_sudo: true }) });
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(failure)),
    );
    const { platform } = await load();
    await expect(platform.platformFetch("http://127.0.0.1:1/api/x")).rejects.toMatchObject(expected);
    vi.unstubAllGlobals();
  });

  it("shellFetch hands the request to the shell's HTTP facility", async () => {
    const mock = installMockBridge(
      {},
      {
        "http.fetch": () => ({ status: 200, status_text: "OK", headers: [["etag", "abc"]], url: "https://b/x", body: btoa("done") }),
      },
    );
    const { shell } = await load();
    const res = await shell.shellFetch("https://b/x", { method: "PUT", body: "data", headers: { "Content-Type": "text/plain" } });
    expect(res.headers.get("etag")).toBe("abc");
    await expect(res.text()).resolves.toBe("done");
    expect(mock.calls[0]).toMatchObject({ kind: "shell", name: "http.fetch", args: { method: "PUT", url: "https://b/x", body: btoa("data") } });
  });
});

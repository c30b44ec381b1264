import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, removeMockBridge, type Handler } from "../testing";

const DEVICES = {
  devices: [
    { device_id: "other-machine", bots: [{ bot_id: "210000003", name: "b", token: "bt-3" }] },
    {
      device_id: "hash-1",
      bots: [
        { bot_id: "210000001", name: "b", token: " bt-1 " },
        { bot_id: "210000002", name: "b", token: "bt-2" },
        { bot_id: "210000004", name: "b", token: "   " },
      ],
    },
  ],
};

const AGENTS = {
  devices: [
    {
      device_id: "hash-1",
      agents: [
        { id: "openclaw/helper", binding: { bot_id: "210000001" } },
        { id: "openclaw/analyst", binding: { bot_id: "210000002" } },
        { id: "openclaw/blank", binding: { bot_id: "210000004" } },
        { id: "openclaw/__proto__", binding: { bot_id: "210000002" } },
        { id: "openclaw/free", binding: null },
      ],
    },
  ],
};

/** Native commands with an in-memory app-config; `fail` names commands that answer an error. */
function bridge(files: Record<string, unknown> = {}, fail: string[] = []) {
  const table: Record<string, Handler> = {
    get_machine_hash: () => "hash-1",
    read_corvel_config: ({ key }) => files[key as string] ?? {},
    write_corvel_config: ({ key, value }) => {
      files[key as string] = value;
      return "ok";
    },
    restrict_config_file: () => "ok",
  };
  for (const name of fail) {
    table[name] = () => {
      throw `${name} failed`;
    };
  }
  return { mock: installMockBridge(table), files };
}

async function load() {
  vi.resetModules();
  const store = await import("../store");
  const { apiClient } = await import("../api");
  const bots = await import("./localBots");
  return { store, apiClient, ...bots };
}

beforeEach(() => {
  localStorage.clear();
  for (const level of ["log", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => removeMockBridge());

describe("this machine's bot ids", () => {
  it("at load the local-storage list counts at once, then the file's list wins", async () => {
    localStorage.setItem("local_bot_ids", JSON.stringify(["210000009"]));
    const { files } = bridge({ bot_ids: { bot_ids: ["210000001", "210000002"] } });
    const { store, loadLocalBotIds } = await load();
    const loaded = loadLocalBotIds();
    expect(store.getLocalBotIds()).toEqual(["210000009"]);
    await loaded;
    expect(store.getLocalBotIds()).toEqual(["210000001", "210000002"]);
    expect(files.bot_ids).toEqual({ bot_ids: ["210000001", "210000002"] });
  });

  it("without a file list the local-storage list is kept and written to the file; a broken one is ignored", async () => {
    localStorage.setItem("local_bot_ids", JSON.stringify(["210000009"]));
    const { files } = bridge();
    const { store, loadLocalBotIds } = await load();
    await loadLocalBotIds();
    expect(store.getLocalBotIds()).toEqual(["210000009"]);
    expect(files.bot_ids).toEqual({ bot_ids: ["210000009"] });

    localStorage.setItem("local_bot_ids", "{broken");
    bridge();
    const again = await load();
    await again.loadLocalBotIds();
    expect(again.store.getLocalBotIds()).toEqual([]);
  });

  it("a refresh keeps the bots of this device and writes them to the file and to local storage alike", async () => {
    const { files } = bridge();
    const { store, apiClient, refreshLocalBotIds } = await load();
    const getBots = vi.spyOn(apiClient, "getBots").mockResolvedValue(DEVICES);
    vi.spyOn(apiClient, "getOpenClawAgents").mockResolvedValue(AGENTS);
    await refreshLocalBotIds("100001");
    expect(getBots).toHaveBeenCalledWith("100001", "hash-1");
    const ids = ["210000001", "210000002", "210000004"];
    expect(store.getLocalBotIds()).toEqual(ids);
    expect(files.bot_ids).toEqual({ bot_ids: ids });
    expect(JSON.parse(localStorage.getItem("local_bot_ids")!)).toEqual(ids);
  });
});

describe("bot identities", () => {
  it("one entry per agent bound to a bot of this machine with a token, then the file is made owner-only", async () => {
    const { mock, files } = bridge();
    const { apiClient, writeBotIdentity } = await load();
    vi.spyOn(apiClient, "getBots").mockResolvedValue(DEVICES);
    vi.spyOn(apiClient, "getOpenClawAgents").mockResolvedValue(AGENTS);
    await writeBotIdentity("100001", "hash-1");
    const identity = files["bot-identity"] as Record<string, unknown>;
    expect(Object.keys(identity)).toEqual(["helper", "analyst", "__proto__"]);
    expect(identity.helper).toEqual({ bot_id: "210000001", token: "bt-1", api_url: "https://community.ulmaro.example" });
    expect(Object.getPrototypeOf(identity)).toBe(Object.prototype);
    expect(mock.calls.map((c) => [c.name, c.args.key])).toEqual([
      ["write_corvel_config", "bot-identity"],
      ["restrict_config_file", "bot-identity"],
    ]);
    const logged = JSON.stringify(vi.mocked(console.log).mock.calls);
    expect(logged).not.toContain("bt-1");
  });

  it("a failed lookup writes nothing; a failed restriction keeps the write", async () => {
    const { files } = bridge({}, ["restrict_config_file"]);
    const { apiClient, writeBotIdentity } = await load();
    vi.spyOn(apiClient, "getBots").mockResolvedValue(DEVICES);
    const agents = vi.spyOn(apiClient, "getOpenClawAgents").mockRejectedValue(new Error("HTTP 500"));
    await writeBotIdentity("100001", "hash-1");
    expect(files["bot-identity"]).toBeUndefined();
    agents.mockResolvedValue(AGENTS);
    await writeBotIdentity("100001", "hash-1");
    expect(Object.keys(files["bot-identity"] as object)).toContain("helper");
  });
});

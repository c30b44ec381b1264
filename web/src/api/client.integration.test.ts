// @vitest-environment node
// The REST client against the stand-in community service, started here on a free loopback port.
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClient } from "./apiClient";
import type { ApiDeps } from "./client";
import type { AuthSession } from "./types";

const SERVER = fileURLToPath(new URL("../../../tests/standins/community-service/server.mjs", import.meta.url));

let child: ChildProcess;
let base = "";

beforeAll(async () => {
  child = spawn(process.execPath, [SERVER, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise<string>((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
    createInterface({ input: child.stdout! }).once("line", resolve);
  });
  base = /LISTENING (\S+)$/.exec(line)![1];
});

afterAll(() => {
  child?.kill("SIGTERM");
});

const control = async (path: string, body?: unknown) => {
  const res = await fetch(`${base}/_control/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  return res.json();
};

beforeEach(() => control("reset", {}));

function makeClient() {
  const api = new ApiClient({
    baseUrl: base,
    fetch: (u, i) => fetch(u, i),
    shellFetch: (u, i) => fetch(u, i),
    webFetch: (u, i) => fetch(u, i),
    local: {} as ApiDeps["local"],
    gatewayToken: () => "",
  });
  return api;
}

async function signedIn(account = "100001", password = "alice-pass-1") {
  const api = makeClient();
  const answer = await api.login({ login_type: "id", account, password, machine_hash: "test-machine-0001" });
  api.setToken((answer as AuthSession).token);
  return api;
}

const nextTask = () => new Promise((r) => setTimeout(r, 0));

describe("against the stand-in", () => {
  it("signs in and lists communities with roles and levels", async () => {
    const alice = await signedIn();
    expect((await alice.getCommunitiesWithPermission("100001")).map((c) => [c.id, c.name, c.role, c.permission_level])).toEqual([
      ["c1001", "测试社区", "owner", 5],
    ]);
    const bob = await signedIn("100002", "bob-pass-1");
    expect((await bob.getCommunitiesWithPermission("100002")).map((c) => [c.role, c.permission_level])).toEqual([["member", 2]]);
    const channels = await bob.getChannels("c1001");
    expect(channels.map((c) => c.id)).toEqual(["g1001", "k1001"]);
  });

  it("signs out once when ten parallel requests meet expired sessions", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const api = await signedIn();
    const signOut = vi.fn();
    api.onUnauthorized(signOut);
    await control("expire-sessions", {});
    const results = await Promise.allSettled(Array.from({ length: 10 }, () => api.getCommunities()));
    expect(results.every((r) => r.status === "rejected" && (r.reason as Error).message === "未登录或登录已过期")).toBe(true);
    await nextTask();
    expect(signOut).toHaveBeenCalledTimes(1);
    expect(api.token).toBeNull();
  });

  it("names a 502 HTML fault with the generic text", async () => {
    const api = await signedIn();
    await control("fault", { method: "GET", path_regex: "^/api/communities$", status: 502, body: "<html>Bad Gateway</html>" });
    await expect(api.getCommunities()).rejects.toThrow("Request failed (HTTP 502)");
    expect(await api.getCommunities()).toHaveLength(1);
  });

  it("uploads through the presigned address and through the fallback", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const api = await signedIn();
    const publicUrl = await api.uploadFile(new File(["first"], "报告.txt", { type: "text/plain" }), api.token);
    expect(publicUrl).toMatch(new RegExp(`^${base}/uploads/files/\\d+-%E6%8A%A5%E5%91%8A\\.txt$`));
    expect(await (await fetch(publicUrl!)).text()).toBe("first");

    await control("config", { presign: "no_public_url" });
    const fallback = await api.uploadFile(new File(["second"], "a.png"), api.token);
    expect(fallback).toMatch(/^\/uploads\/files\/\d+-a\.png$/);
    expect(await (await fetch(base + fallback)).text()).toBe("second");

    await control("config", { presign: "error" });
    expect(await api.uploadFile(new File(["third"], "b.png"), null)).toMatch(/^\/uploads\/files\/\d+-b\.png$/);
  });

  it("reaches a known path with every method the pages call", async () => {
    const api = await signedIn();
    const me = "100001";
    await api.checkPhone("13800000001");
    await api.validateInviteCode("ABC123");
    await api.sendVerificationCode(null, "phone");
    await api.getSecurityStatus(me);
    await api.getAccountInfo(me);
    await api.getUserContact(me);
    await api.getLoginSessions(me);
    await api.getSecurityLogs(me);
    await api.registerDeviceSession(me, { machine_hash: "test-machine-0001", os: "linux", device_name: "test-host" });
    expect(await api.getUserXP(me)).toMatchObject({ level: 0, title: "新手" });
    await api.getUserProfile(me);
    await api.updateUserProfile(me, { username: "alice", status: "online", bio: "" });
    await api.heartbeat(me);
    await api.syncBotStatus("test-machine-0001", me, ["210000001"], "test-host");
    expect(await api.batchGetOnlineStatus([me], ["210000001", "210000003"])).toEqual({
      [me]: "online",
      210000001: "online",
      210000003: "offline",
    });
    await api.getMembers("c1001");
    await api.getIdentityGroups("c1001");
    await api.getCategories("c1001");
    expect((await api.getChannelMembers("g1001")).map((m) => m.member_id)).toContain("210000001");
    expect(await api.checkChannelMembers("g1001", { user_ids: ["100002", "100003"], bot_ids: ["210000002"] })).toEqual({
      checked: ["100002", "210000002"],
    });
    await api.updateChannelReadStatus("g1001", "1767600000000001");
    expect(await api.getChannelUnreadBatch(["g1001", "g1002"])).toEqual({ g1001: 0, g1002: 0 });
    const sent = await api.sendMessage({ channelId: "g1001", id: api.generateMessageId(), content: "你好", senderId: me, senderName: "alice" });
    expect((await api.syncMessages({ channel_id: "g1001", limit: 30 })).messages.at(-1)).toMatchObject({ id: sent.id, content: "你好" });
    await api.togglePinMessage("g1001", sent.id);
    await api.deleteMessage("g1001", sent.id);
    expect((await api.getDMs(me)).map((d) => d.id)).toEqual(["99100001100002", "21000000199100001"]);
    expect((await api.getGroups(me)).map((g) => [g.id, g.friendName])).toEqual([["1000019501", "alice 的群"]]);
    expect((await api.getDmChannelMembers("21000000199100001")).map((m) => m.user_id)).toEqual([me, "210000001"]);
    await api.updateReadStatus("99100001100002", "0");
    expect(
      await api.request("/api/dm/find-or-create", { method: "POST", body: JSON.stringify({ user_id: "210000001", target_id: "000031" }) }),
    ).toEqual({ data: { dm_id: "21000000199000031" } });
    expect((await api.getFriends(me)).map((f) => f.user?.id)).toEqual(["100002"]);
    await api.searchUsers("bob");
    await api.getNotifications(me);
    await api.getBlockedUsers(me);
    await api.getTeamAvatars();
    await api.getBotTemplates("基设");
    expect(await api.getBotTemplateCategories()).toEqual([{ category: "基设", tips: "基础设定" }]);
    await api.getKnowledgeCategories();
    expect(await api.getKnowledgeDocs("manual")).toHaveLength(2);
    expect((await api.getAllBots(me)).map((b) => b.bot_id)).toEqual(["210000001", "210000002", "210000003"]);
    expect(await api.getBotAgentBinding("210000001")).toMatchObject({ bound: true, agent_id: "openclaw/helper" });
    await api.getOpenClawAgents("test-machine-0001");
    await api.getMpAccounts(me);
    expect((await api.getAiProviders()).map((p) => p.id)).toEqual(["standin"]);
    expect(await api.request("/api/corvel/version")).toMatchObject({ version: "1.5.0" });
    await api.request("/api/staff");
    await api.health();
    await api.botOffline("test-machine-0001", me);

    const unmatched = await (await fetch(`${base}/_control/log?kind=unmatched`)).json();
    expect(unmatched.entries).toEqual([]);
  });
});

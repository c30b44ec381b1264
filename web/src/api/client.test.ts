import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClient } from "./apiClient";
import type { ApiDeps } from "./client";
import { generateMessageId } from "./messageId";
import { mimeTypeForName } from "./mime";

const BASE = "http://127.0.0.2:1";

interface Call {
  url: string;
  init: RequestInit;
  headers: Record<string, string>;
}

type Reply = Response | (() => Promise<Response>);

/** A fetch that records every call and answers through `reply`. */
function fakeFetch(reply: (url: string, init: RequestInit) => Reply) {
  const calls: Call[] = [];
  const fn = vi.fn(async (url: string, init: RequestInit = {}) => {
    calls.push({ url, init, headers: { ...(init.headers as Record<string, string>) } });
    const r = reply(url, init);
    return typeof r === "function" ? r() : r;
  });
  return { fn, calls };
}

const json = (status: number, value: unknown) => new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

function client(reply: (url: string, init: RequestInit) => Reply, extra: Partial<ApiDeps> = {}) {
  const f = fakeFetch(reply);
  const shell = fakeFetch(() => json(200, {}));
  const api = new ApiClient({
    baseUrl: BASE,
    fetch: f.fn,
    shellFetch: shell.fn,
    webFetch: f.fn,
    local: {} as ApiDeps["local"],
    gatewayToken: () => "gw",
    ...extra,
  });
  return { api, calls: f.calls, shellCalls: shell.calls };
}

describe("request", () => {
  afterEach(() => vi.useRealTimers());

  it("sets the JSON content type only for bodies and writing methods, and the bearer header last", async () => {
    const { api, calls } = client(() => json(200, { ok: 1 }));
    await api.request("/a");
    await api.request("/b", { method: "POST" });
    api.setToken("t1");
    await api.request("/c", { method: "PUT", body: "x", headers: { "content-type": "text/plain", Authorization: "Bearer other" } });
    expect(calls.map((c) => c.url)).toEqual([`${BASE}/a`, `${BASE}/b`, `${BASE}/c`]);
    expect(calls[0].headers).toEqual({});
    expect(calls[1].headers).toEqual({ "Content-Type": "application/json" });
    // The caller may replace the content type; the held token always wins.
    expect(calls[2].headers).toEqual({ "content-type": "text/plain", Authorization: "Bearer t1" });
  });

  it.each([
    ["an HTML 502", () => new Response("<html>bad gateway</html>", { status: 502 }), "Request failed (HTTP 502)"],
    ["a JSON 502 without message", () => json(502, { error: "x" }), "HTTP 502"],
    ["a 400 with the service's message", () => json(400, { message: "验证码错误" }), "验证码错误"],
    ["a 404 with an empty message", () => json(404, { message: "" }), "HTTP 404"],
  ])("rejects %s with its text", async (_name, res, text) => {
    const { api } = client(() => res());
    const status = res().status;
    await expect(api.request("/x")).rejects.toMatchObject({ message: text, status });
  });

  it("rejects a 2xx answer that is not JSON", async () => {
    const { api } = client(() => new Response("", { status: 200 }));
    await expect(api.request("/x")).rejects.toThrow(SyntaxError);
  });

  it("aborts after 30 s and leaves no timer behind when a request settles", async () => {
    vi.useFakeTimers();
    const hanging = (_u: string, init: RequestInit) => () =>
      new Promise<Response>((_resolve, reject) => {
        init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    const slow = client(hanging);
    const p = slow.api.request("/slow");
    const outcome = expect(p).rejects.toMatchObject({ name: "AbortError", message: "请求超时，请检查网络后重试" });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;

    const fast = client(() => json(200, {}));
    await fast.api.request("/fast");
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("answers that outlive their session", () => {
  /** A fetch whose answers wait until the test lets them go, in any order. */
  function held() {
    const waiting = new Map<string, () => void>();
    const { api, calls } = client(
      (url) => () => new Promise<Response>((resolve) => waiting.set(new URL(url).pathname, () => resolve(json(200, { path: url })))),
    );
    const release = async (path: string) => {
      await vi.waitFor(() => expect(waiting.has(path)).toBe(true));
      waiting.get(path)!();
    };
    return { api, release, calls };
  }

  it.each([
    ["signed out", (api: ApiClient) => api.clearToken()],
    ["someone else signed in", (api: ApiClient) => api.setToken("t2")],
  ])("drops what was asked as the person before: %s", async (_name, change) => {
    const { api, release } = held();
    api.setToken("t1");
    const mine = api.request("/mine");
    change(api);
    await release("/mine");
    await expect(mine).rejects.toMatchObject({ name: "SessionEndedError" });
  });

  it("a request made as a named session carries that session and keeps its answer whatever the client holds", async () => {
    const { api, release, calls } = held();
    api.setToken("held");
    const last = api.requestAs("leaving", "/last", { method: "POST" });
    api.clearToken();
    await release("/last");
    await expect(last).resolves.toEqual({ path: `${BASE}/last` });
    expect(calls[0].headers.Authorization).toBe("Bearer leaving");
  });

  it("delivers what was asked as nobody, and what the same session still holds", async () => {
    const { api, release } = held();
    const before = api.request("/public");
    api.setToken("t1");
    const same = api.request("/same");
    api.setToken("t1");
    await release("/public");
    await release("/same");
    await expect(before).resolves.toEqual({ path: `${BASE}/public` });
    await expect(same).resolves.toEqual({ path: `${BASE}/same` });
  });
});

describe("the 401 rule", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-01T10:00:00Z"));
  });
  afterEach(() => vi.useRealTimers());

  it("signs out once per burst and again only after a minute", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { api } = client(() => json(401, { message: "未登录或登录已过期" }));
    const signOut = vi.fn();
    api.onUnauthorized(signOut);
    api.setToken("t1");

    const burst = Array.from({ length: 10 }, (_, i) => api.request(`/r${i}`).catch((e: Error) => e.message));
    expect(await Promise.all(burst)).toEqual(Array(10).fill("未登录或登录已过期"));
    expect(api.token).toBeNull();
    // The callback runs after the current task, not inside the failing request.
    expect(signOut).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    expect(signOut).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe("[API] 401 on /r0 ← 首次触发");
    expect(warn.mock.calls[1][0]).toBe("[API] 401 on /r1 (距首次 0s) [token 已清]");

    await vi.advanceTimersByTimeAsync(30_000);
    await api.request("/later").catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(signOut).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls.at(-1)?.[0]).toBe("[API] 401 on /later (距首次 30s) [token 已清]");

    await vi.advanceTimersByTimeAsync(31_000);
    await api.request("/much-later").catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(signOut).toHaveBeenCalledTimes(2);
  });

  // A refusal speaks only of the session it was asked as: the person signed in now keeps theirs.
  it.each([
    ["signed out, then someone else signed in", (api: ApiClient) => (api.clearToken(), api.setToken("t2")), "t2", "SessionEndedError"],
    ["someone else signed in", (api: ApiClient) => api.setToken("t2"), "t2", "SessionEndedError"],
    ["signed out", (api: ApiClient) => api.clearToken(), null, "SessionEndedError"],
  ])("a refusal of the session before never signs out the next: %s", async (_name, change, token, rejected) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let answer: (r: Response) => void = () => {};
    const { api } = client(() => () => new Promise<Response>((resolve) => (answer = resolve)));
    const signOut = vi.fn();
    api.onUnauthorized(signOut);
    api.setToken("t1");
    const held = api.request("/held").catch((e: Error) => e.name);
    await vi.advanceTimersByTimeAsync(0);
    change(api);
    answer(json(401, { message: "未登录或登录已过期" }));
    expect(await held).toBe(rejected);
    await vi.advanceTimersByTimeAsync(0);
    expect(signOut).not.toHaveBeenCalled();
    expect(api.token).toBe(token);
    expect(api.sessionRefused).toBe(false);
  });

  it("a refused last word of a person leaving, or a refusal of what was asked as nobody, leaves the next person signed in", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const answers: ((r: Response) => void)[] = [];
    const { api } = client(() => () => new Promise<Response>((resolve) => answers.push(resolve)));
    const signOut = vi.fn();
    api.onUnauthorized(signOut);
    const asNobody = api.request("/public").catch((e: Error) => e.message);
    api.setToken("t2");
    const last = api.requestAs("leaving", "/logout", { method: "POST" }).catch((e: Error) => e.message);
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    for (const answer of answers) answer(json(401, { message: "refused" }));
    expect(await asNobody).toBe("refused");
    expect(await last).toBe("refused");
    await vi.advanceTimersByTimeAsync(0);
    expect(signOut).not.toHaveBeenCalled();
    expect(api.token).toBe("t2");
  });

  it("counts the next 401 after setToken as the first again", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { api } = client(() => json(401, {}));
    const signOut = vi.fn();
    api.onUnauthorized(signOut);
    api.setToken("t1");
    await api.request("/a").catch(() => {});
    await vi.advanceTimersByTimeAsync(5_000);
    api.setToken("t2");
    await api.request("/b").catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(signOut).toHaveBeenCalledTimes(2);
    expect(api.token).toBeNull();
  });
});

describe("endpoints", () => {
  it("encodes path and query values: real ids are unchanged, others cannot reach another endpoint", async () => {
    const { api, calls } = client(() => json(200, { data: [] }));
    await api.getChannelMembers("g1001");
    await api.getChannelMembers("../users/100002?x=1");
    await api.getKnowledgeDoc("手册", "a b");
    await api.getChannelUnreadBatch(["g1001", "99100001100002", "a,b"]);
    await api.getBots("100001", "hash/1");
    expect(calls.map((c) => c.url.slice(BASE.length))).toEqual([
      "/api/channels/g1001/members",
      "/api/channels/..%2Fusers%2F100002%3Fx%3D1/members",
      "/api/corvel/knowledge/%E6%89%8B%E5%86%8C/a%20b",
      "/api/channels/unread-batch?channel_ids=g1001,99100001100002,a%2Cb",
      "/api/user/bots?uid=100001&machine_hash=hash%2F1",
    ]);
  });

  it("sends nothing for an empty unread batch and reads every count as a number", async () => {
    const { api, calls } = client(() => json(200, { data: { g1: "3", g2: "x", g3: null } }));
    expect(await api.getChannelUnreadBatch([])).toEqual({});
    expect(calls).toHaveLength(0);
    expect(await api.getChannelUnreadBatch(["g1", "g2", "g3"])).toEqual({ g1: 3, g2: 0, g3: 0 });
  });

  it("adds roles and levels to communities, from the guild list or from ownership", async () => {
    const { api, calls } = client((url) =>
      url.includes("/guilds/")
        ? json(200, [{ id: "c1", role: "admin", permission_level: 4 }])
        : json(200, [
            { id: "c1", name: "A", owner_id: "9" },
            { id: "c2", name: "B", owner_id: "100001" },
            { id: "c3", name: "C", owner_id: "9" },
          ]),
    );
    const list = await api.getCommunitiesWithPermission("100001");
    expect(list.map((c) => [c.id, c.role, c.permission_level])).toEqual([
      ["c1", "admin", 4],
      ["c2", "owner", 5],
      ["c3", "member", 2],
    ]);
    expect(calls.map((c) => c.url.slice(BASE.length))).toEqual(["/api/guilds/user/100001", "/api/communities"]);
  });

  it("maps conversations with their name fallbacks and times in milliseconds", async () => {
    const { api } = client((url) =>
      url.includes("/dm/list")
        ? json(200, {
            data: [
              { id: "99a", peer_id: "100002", display_name: "bob", last_message_at: "2026-03-01T10:00:00Z" },
              { id: "99b", member_count: 3, last_message_at: 1767600000000, unread_count: 2 },
              { id: "99c" },
            ],
          })
        : json(200, [{ id: "10000195x", member_count: 4 }]),
    );
    const dms = await api.getDMs("100001");
    expect(dms.map((d) => [d.friendId, d.friendName, d.lastMessageAt, d.unreadCount, d.member_count])).toEqual([
      ["100002", "bob", Date.parse("2026-03-01T10:00:00Z"), 0, 2],
      ["99b", "群聊(3人)", 1767600000000, 2, 3],
      ["99c", "未命名", undefined, 0, 2],
    ]);
    const groups = await api.getGroups("100001");
    expect(groups[0]).toMatchObject({ friendId: "10000195x", friendName: "群聊(4人)" });
  });

  it("sends a message with snake_case keys and maps the history's mentions", async () => {
    const { api, calls } = client((url) =>
      url.includes("/sync")
        ? json(200, {
            messages: [{ id: "1", senderId: "2", content: "hi", timestamp: 5, mentions: [{ user_id: "3", name: "n", offset: 0, length: 2 }] }],
            has_more: false,
          })
        : json(200, { id: "9", sender_xp: 1, sender_level: 0 }),
    );
    await api.sendMessage({
      channelId: "g1",
      id: "1",
      content: "@n hi",
      senderId: "2",
      senderName: "a",
      quotedId: null,
      mentionedIds: ["3"],
      mentions: [{ userId: "3", name: "n", offset: 0, length: 2 }],
    });
    await api.sendMessage({ channelId: "g1", content: "plain", senderId: "2" });
    expect(JSON.parse(calls[0].init.body as string)).toEqual({
      id: "1",
      content: "@n hi",
      sender_id: "2",
      sender_name: "a",
      sender_type: "user",
      quoted_id: null,
      mentioned_ids: ["3"],
      mentions: [{ user_id: "3", name: "n", offset: 0, length: 2 }],
    });
    expect(JSON.parse(calls[1].init.body as string)).toMatchObject({ mentioned_ids: [], mentions: null, sender_type: "user" });
    const page = await api.syncMessages({ channel_id: "g1", limit: 30, before: "2026-03-01T10:00:00.000Z" });
    expect(calls[2].url).toBe(`${BASE}/api/messages/sync?channel_id=g1&limit=30&before=2026-03-01T10%3A00%3A00.000Z`);
    expect(page.messages[0].mentions).toEqual([{ userId: "3", name: "n", offset: 0, length: 2 }]);
  });

  it("reads category lists in three forms and warns about any other", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const answers = [[{ id: "k1" }], { data: [{ id: "k2" }] }, { data: { categories: [{ id: "k3" }] } }, { data: { odd: true } }];
    let i = 0;
    const { api } = client(() => json(200, answers[i++]));
    const got = [];
    for (let n = 0; n < answers.length; n++) got.push(await api.getCategories("c1"));
    expect(got).toEqual([[{ id: "k1" }], [{ id: "k2" }], [{ id: "k3" }], []]);
    expect(warn).toHaveBeenCalledWith("[getCategories] Unexpected response format:", '{"data":{"odd":true}}');
  });

  it("uploads an avatar without the bearer header and names a failure", async () => {
    let status = 200;
    const { api, calls } = client(() => json(status, { url: "/uploads/avatars/1-a.png" }));
    api.setToken("t1");
    expect(await api.uploadAvatar(new File(["x"], "a.png"))).toEqual({ url: "/uploads/avatars/1-a.png" });
    expect(calls[0].headers.Authorization).toBeUndefined();
    expect(calls[0].init.signal).toBeUndefined();
    status = 500;
    await expect(api.uploadBotAvatar(new File(["x"], "a.png"))).rejects.toThrow("Upload failed");
  });
});

describe("uploadFile", () => {
  const file = () => new File(["bytes"], "图 1.png", { type: "image/png" });

  it("puts the bytes to the presigned address and answers the public address", async () => {
    const { api, calls, shellCalls } = client(() =>
      json(200, { upload_url: "https://oss.example/put/1", content_type: "image/png", public_url: "https://oss.example/1.png" }),
    );
    expect(await api.uploadFile(file(), "t1")).toBe("https://oss.example/1.png");
    expect(calls[0].url).toBe(`${BASE}/api/oss/presign?filename=%E5%9B%BE%201.png`);
    expect(calls[0].headers).toEqual({ Authorization: "Bearer t1" });
    expect(shellCalls[0]).toMatchObject({ url: "https://oss.example/put/1", headers: { "Content-Type": "image/png" } });
    expect(shellCalls[0].init.method).toBe("PUT");
  });

  it.each([
    ["a presign without public_url", json(200, { upload_url: "u", content_type: "image/png" })],
    ["a failed presign", json(500, { message: "x" })],
  ])("falls back to the multipart upload after %s", async (_name, presign) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { api, calls, shellCalls } = client((url) => (url.includes("/presign") ? presign : json(200, { url: "/uploads/files/a.png" })));
    expect(await api.uploadFile(file(), null)).toBe("/uploads/files/a.png");
    expect(shellCalls).toHaveLength(0);
    expect(calls[1].url).toBe(`${BASE}/api/upload/file`);
    expect(calls[1].headers).toEqual({});
    expect((calls[1].init.body as FormData).get("file")).toBeInstanceOf(File);
  });

  it("answers null and never rejects when both ways fail", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { api } = client((url) =>
      url.includes("/presign") ? () => Promise.reject(new TypeError("network")) : new Response("no", { status: 503 }),
    );
    expect(await api.uploadFile(file(), "t")).toBeNull();
    expect(warn.mock.calls.map((c) => c[0])).toEqual(["[upload] presign 异常，回退旧接口:", "[upload] 旧接口失败:"]);
  });
});

describe("small helpers", () => {
  it("makes message ids from the Unix seconds and six random digits", () => {
    expect(generateMessageId(1767600000123, 42 / 1_000_000)).toBe("1767600000000042");
    expect(generateMessageId(1767600000999, 0.999999)).toBe("1767600000999999");
    expect(new ApiClient({} as ApiDeps).generateMessageId()).toMatch(/^\d{16}$/);
  });

  it.each([
    ["a.PNG", "image/png"],
    ["photo.jpeg", "image/jpeg"],
    ["x.tar.7z", "application/x-7z-compressed"],
    ["notes.md", "text/markdown"],
    ["clip.mov", "video/quicktime"],
    ["README", "application/octet-stream"],
    ["weird.exe", "application/octet-stream"],
    ["constructor", "application/octet-stream"],
    ["a.toString", "application/octet-stream"],
  ])("types %s as %s", (name, type) => {
    expect(mimeTypeForName(name)).toBe(type);
  });
});

describe("the client's surface", () => {
  // The endpoint groups live in separate files chained onto the core; a group left out of the chain
  // would only show where a screen first calls one of its methods.
  const METHODS = `
    generateMessageId uploadFile
    register checkPhone validateInviteCode login verifyDevice sendVerificationCode verifyCode
    getSecurityStatus getAccountInfo deleteAccount getUserContact bindPhone bindEmail changePassword
    sendPasswordResetCode getLoginSessions deleteSession registerDeviceSession logoutAllSessions getSecurityLogs
    getUserXP addXP updateUserAvatar getUserProfile updateUserProfile heartbeat getOnlineStatus
    batchGetOnlineStatus syncBotStatus botHeartbeat botOffline migrateBotDevice
    getCommunities getGuildsForUser getCommunitiesWithPermission createCommunity updateCommunity deleteCommunity
    leaveCommunity reorderCommunities getCommunityMembers getMembers inviteMember removeMember updateMemberRole
    getCommunityBots addBotToCommunity removeBotFromCommunity transferCommunity
    getIdentityGroups createIdentityGroup updateIdentityGroup deleteIdentityGroup reorderIdentityGroups
    updateMemberPermission updateMemberIdentityGroup
    getCategories createCategory updateCategory deleteCategory getChannels createChannel updateChannel
    deleteChannel getChannelMembers addChannelMembers checkChannelMembers removeChannelMember
    updateChannelReadStatus getChannelUnreadBatch
    syncMessages sendMessage deleteMessage togglePinMessage clearChannelMessages getMessages pollMessages
    getDMs createDM sendFriendDM getGroups createGroup renameGroup leaveGroup dissolveGroup getDmChannelMembers
    addDmMember removeDmMember leaveDmChannel dissolveDmChannel transferDmChannel updateReadStatus getUnreadCount
    getFriends addFriend deleteFriend sendFriendRequest cancelFriendRequest acceptFriendRequest rejectFriendRequest
    getSentFriendRequests getReceivedFriendRequests blockUser unblockUser checkBlocked getBlockedUsers searchUsers
    getNotifications markNotificationAsRead markAllNotificationsAsRead deleteNotification clearAllNotifications
    uploadAvatar uploadBotAvatar getTeamAvatars getBotAvatars getBotTemplates getBotTemplateCategories
    getKnowledgeCategories getKnowledgeDocs getKnowledgeDoc
    getBots getAllBots createBot updateBot resetBotToken deleteBot getOpenClawAgents bindOpenClawAgent
    getBatchBotBindings getBotAgentBinding
    getMpAccounts createMpAccount deleteMpAccount getAiProviders health
    listLocalAgents saveWecomAccounts getWecomAccounts getWecomStatus getOpenClawAgentFiles
    updateOpenClawAgentFile chatWithGateway
    request setToken clearToken onUnauthorized
  `
    .split(/\s+/)
    .filter(Boolean);

  it("has every endpoint as a method of the one client", () => {
    const api = new ApiClient({} as ApiDeps) as unknown as Record<string, unknown>;
    expect(METHODS.filter((name) => typeof api[name] !== "function")).toEqual([]);
  });
});

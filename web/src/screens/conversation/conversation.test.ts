// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import type { MemberInfo } from "../../store";
import { serviceBaseUrl } from "../../native";
import { serializeComposer, shortFileName, repairFileName, mentionQuery } from "./composerModel";
import { dropDeduper } from "./fileDropActions";
import { absoluteFileUrl, extractAttachments, renderMentions } from "./messageText";

const member = (id: string, name: string): MemberInfo => ({ id, name, memberType: "user" });

describe("message text", () => {
  it("cuts attachment lines out, collapses the blank lines they leave and tells images by name", () => {
    const got = extractAttachments("看图\n[文件: a.PNG](/u/a.png)\n\n\n\n尾\n[文件:b.pdf](/u/b.pdf)");
    expect(got).toEqual({
      text: "看图\n\n尾",
      files: [
        { name: "a.PNG", url: "/u/a.png", isImage: true },
        { name: "b.pdf", url: "/u/b.pdf", isImage: false },
      ],
    });
  });

  it.each([
    ["https://cdn.example/x.png", "https://cdn.example/x.png"],
    ["/uploads/files/a.png", `${serviceBaseUrl}/uploads/files/a.png`],
    ["uploads/a.png", `${serviceBaseUrl}/uploads/a.png`],
    ["javascript:alert(1)", `${serviceBaseUrl}/javascript%3Aalert(1)`],
    ["data:text/html,<b>", `${serviceBaseUrl}/data%3Atext%2Fhtml%2C%3Cb%3E`],
    ["//evil.example/x", `${serviceBaseUrl}/%2F%2Fevil.example%2Fx`],
  ])("address %s is loaded as %s", (given, shown) => {
    expect(absoluteFileUrl(given)).toBe(shown);
  });

  it("highlights mentions by the stored list, else by words matched to members ignoring case", () => {
    const members = [member("210000001", "小助手"), member("100002", "Bob")];
    expect(renderMentions("hi @bob and @nobody", members, ["100002"], [])).toEqual([
      { kind: "text", text: "hi " },
      { kind: "mention", text: "@Bob", userId: "100002" },
      { kind: "text", text: " and @nobody" },
    ]);
    expect(renderMentions("@旧名 在吗", members, [], [{ userId: "210000001", name: "旧名", offset: 0, length: 3 }])).toEqual([
      { kind: "mention", text: "@小助手", userId: "210000001" },
      { kind: "text", text: " 在吗" },
    ]);
  });
});

describe("composer model", () => {
  const editor = (html: string) => {
    const el = document.createElement("div");
    el.innerHTML = html;
    return el;
  };

  it("counts mention offsets in the trimmed text and records each id once", () => {
    const el = editor(
      '  <span class="mention" data-user-id="1" data-user-name="甲">@甲</span> 和 <span class="mention" data-user-id="1" data-user-name="甲">@甲</span> <span class="mention" data-user-name="无号">@无号</span>  ',
    );
    expect(serializeComposer(el)).toEqual({
      content: "@甲 和 @甲 @无号",
      mentionedIds: ["1"],
      mentions: [
        { userId: "1", name: "甲", offset: 0, length: 2 },
        { userId: "1", name: "甲", offset: 5, length: 2 },
      ],
    });
  });

  it.each([
    ["a@b", null],
    ["hi @小", "小"],
    ["@", ""],
    ["@a b", null],
    [`@${"x".repeat(30)}`, "x".repeat(30)],
    [`@${"x".repeat(31)}`, null],
  ])("text %j before the caret asks for members %j", (text, query) => {
    expect(mentionQuery(text)).toBe(query);
  });

  it("shortens tile names keeping the extension and re-reads names given as UTF-8 bytes", () => {
    expect(shortFileName("short.md")).toBe("short.md");
    expect(shortFileName("averylongname.pdf")).toBe("ave….pdf");
    expect(shortFileName("archive.tar.gz12345")).toBe("a….gz12345");
    expect(repairFileName("æ\u0096\u0087ä»¶.txt")).toBe("文件.txt");
    expect(repairFileName("café.txt")).toBe("café.txt");
  });

  it("ignores the same drop within the window and takes it again after", () => {
    let now = 1000;
    const fresh = dropDeduper(800, () => now);
    expect(fresh(["/a", "/b"])).toBe(true);
    now += 500;
    expect(fresh(["/b", "/a"])).toBe(false);
    expect(fresh(["/a"])).toBe(true);
    now += 800;
    expect(fresh(["/a", "/b"])).toBe(true);
  });
});

describe("sending without a signed-in user", () => {
  it("marks a channel message failed and asks the gateway nothing, which has no channel messages", async () => {
    const { installMockBridge, removeMockBridge } = await import("../../testing");
    const { useAppStore } = await import("../../store");
    const { sendComposed, NOT_SIGNED_IN_ERROR } = await import("./sendActions");
    const mock = installMockBridge({});
    try {
      const sent = await sendComposed({
        channelId: "g1001",
        text: "@小助手 你好",
        mentionedIds: ["210000001"],
        mentions: [],
        files: [],
        memberIds: [],
        clearEditor: () => {},
      });
      expect(sent).toBe(true);
      expect(useAppStore.getState().serverMessages.g1001).toMatchObject([{ content: "@小助手 你好", status: "failed", error: NOT_SIGNED_IN_ERROR }]);
      expect(mock.calls.filter((c) => c.name === "gateway_rpc")).toEqual([]);
    } finally {
      removeMockBridge();
    }
  });
});

describe("sending a mention", () => {
  const TEXT = "@小助手 今天天气如何";
  const SERVICE_ID = "1767700000000001";

  /** A signed-in page whose bot 210000001 is bound here; the post waits for `answer`. */
  async function page() {
    vi.resetModules();
    const { installMockBridge } = await import("../../testing");
    installMockBridge({ get_machine_hash: () => "machine-here" });
    const { useAppStore: store, setLocalBotIds } = await import("../../store");
    const { apiClient } = await import("../../api");
    const { GatewayLink } = await import("../../gateway_link");
    const { initBotBridges } = await import("../../bot_bridge");
    const { handleIncoming } = await import("../../realtime");
    const { sendComposed } = await import("./sendActions");
    const chats: string[] = [];
    vi.spyOn(GatewayLink, "isReady").mockReturnValue(true);
    vi.spyOn(GatewayLink, "subscribeToChannel").mockReturnValue(() => {});
    vi.spyOn(GatewayLink, "onQuestionRequested").mockReturnValue(() => {});
    vi.spyOn(GatewayLink, "chat").mockImplementation(async ({ agentId }) => {
      chats.push(agentId);
      return { sessionKey: "agent:helper:channel-g1001", runId: "g1001-1" };
    });
    vi.spyOn(apiClient, "getBotAgentBinding").mockResolvedValue({ bound: true, agent_id: "openclaw/helper", device_id: "machine-here" });
    const members = vi.spyOn(apiClient, "getChannelMembers").mockResolvedValue([]);
    let answer: (value: { id: string }) => void = () => {};
    vi.spyOn(apiClient, "sendMessage").mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    store.getState().setServerAuth("tok", { id: "100001" });
    await setLocalBotIds(["210000001"]);
    initBotBridges();
    const send = () =>
      sendComposed({
        channelId: "g1001",
        text: TEXT,
        mentionedIds: ["210000001"],
        mentions: [],
        files: [],
        memberIds: ["100001", "210000001"],
        clearEditor: () => {},
      });
    // The service's real-time copy of the message.
    const copy = () =>
      handleIncoming(
        JSON.stringify({
          type: "new_message",
          message_id: SERVICE_ID,
          channel_id: "g1001",
          sender_id: "100001",
          content: TEXT,
          mentioned_ids: ["210000001"],
          timestamp: Date.now(),
        }),
      );
    return { store, chats, members, send, copy, answer: () => answer({ id: SERVICE_ID }) };
  }
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
  };

  it.each([
    { name: "before the post's answer", copyFirst: true },
    { name: "after the post's answer", copyFirst: false },
  ])("reaches the agent once, after the post, with the service's copy coming back $name", async ({ copyFirst }) => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const p = await page();
    const sending = p.send();
    if (copyFirst) p.copy();
    await settle();
    expect(p.chats).toEqual([]);
    p.answer();
    await sending;
    if (!copyFirst) p.copy();
    await settle();
    expect(p.chats).toEqual(["openclaw/helper"]);
    // Its own message's copy asks the service for nothing more.
    expect(p.members).not.toHaveBeenCalled();
    expect(p.store.getState().serverMessages.g1001).toMatchObject([{ id: SERVICE_ID, status: "confirmed" }]);
  });
});

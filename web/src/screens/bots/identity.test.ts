import { describe, expect, it } from "vitest";
import { maskSecret, maskToken } from "../../kit";
import { avatarPath, isPlainFileName } from "./creationActions";
import {
  agentIdInput,
  agentSlug,
  buildIdentityContent,
  groupDevices,
  isValidAgentId,
  newestFirst,
  splitModel,
  typedIdentityContent,
} from "./identity";

describe("agent ids", () => {
  it.each([
    ["吕 Bot-1", "lvbot-1"],
    ["！！", ""],
    ["小秘书", "xiaomishu"],
    ["绿色 AI_2", "lvseai_2"],
    ["", ""],
  ])("agentSlug(%j) = %j", (name, slug) => expect(agentSlug(name)).toBe(slug));

  it.each([
    ["MyBot", true],
    ["secretary", true],
    ["9lives", true],
    ["a".repeat(64), true],
    ["a".repeat(65), false],
    ["_x", false],
    ["-bot", false],
    ["bot.1", false],
    ["机器人", false],
    ["", false],
    ["my bot", false],
  ])("isValidAgentId(%j) is %s", (id, ok) => expect(isValidAgentId(id)).toBe(ok));

  it("drops typed characters outside the id alphabet, keeping capitals", () => {
    expect(agentIdInput("my bot!")).toBe("mybot");
    expect(agentIdInput("My_Bot-1/..")).toBe("My_Bot-1");
  });
});

describe("identity text", () => {
  it.each([
    ["empty text", "", "# IDENTITY.md - Ann\n\n- **Name:** Ann\n"],
    ["missing text", undefined, "# IDENTITY.md - Ann\n\n- **Name:** Ann\n"],
    ["heading block", "# 秘书\n\n你很细心。", "# 秘书\n\n- **Name:** Ann\n你很细心。"],
    ["existing name line", "# X\n\n- **Name:** Old\n- role: y", "# X\n\n- **Name:** Ann\n- role: y"],
    ["plain text", "  你很细心。 ", "- **Name:** Ann\n\n你很细心。"],
    ["heading without empty line", "# X\nbody", "- **Name:** Ann\n\n# X\nbody"],
  ])("%s", (_what, text, expected) => expect(buildIdentityContent(text, "Ann")).toBe(expected));

  it("replaces only the first name line, and takes a name with $ literally", () => {
    expect(buildIdentityContent("- **Name:** A\n- **Name:** B", "$&x")).toBe("- **Name:** $&x\n- **Name:** B");
  });

  it("keeps typed identities as typed and fills in an empty one", () => {
    expect(typedIdentityContent("  我是 Ann  ", "Ann")).toBe("我是 Ann");
    expect(typedIdentityContent(" ", "Ann")).toBe("# IDENTITY.md - Ann\n\n- **Name:** Ann\n");
  });
});

describe("models, avatars and skill names", () => {
  it.each([
    ["p/org/model", { provider: "p", modelId: "org/model" }],
    ["deepseek/deepseek-chat", { provider: "deepseek", modelId: "deepseek-chat" }],
    ["bare", { provider: "bare", modelId: "" }],
    ["/m", { provider: "", modelId: "m" }],
  ])("splitModel(%j)", (text, parts) => expect(splitModel(text)).toEqual(parts));

  it.each([
    ["https://svc.example/avatars/t.png?x=1", "/avatars/t.png"],
    ["https://cdn.example/avatars/t.png?x=1", "https://cdn.example/avatars/t.png?x=1"],
    ["http://svc.example/avatars/t.png", "http://svc.example/avatars/t.png"],
    ["/avatars/t.png", "/avatars/t.png"],
    ["http//broken", "http//broken"],
  ])("avatarPath(%j) = %j", (url, path) => expect(avatarPath(url, "https://svc.example/base")).toBe(path));

  it.each([
    ["m01", true],
    ["产品手册", true],
    ["", false],
    ["..", false],
    ["../../.bashrc", false],
    ["a/b", false],
    ["a\\b", false],
  ])("isPlainFileName(%j) is %s", (name, ok) => expect(isPlainFileName(name)).toBe(ok));
});

describe("device groups", () => {
  const bot = (id: string, t?: string) => ({ bot_id: id, name: id, create_time: t });
  it("puts this machine first and counts a device without id as this machine", () => {
    const groups = groupDevices(
      [
        { device_id: "other", device_name: "", machine_status: "online", bots: [bot("b3")] },
        { device_id: "", device_name: "旧记录", bots: [bot("b1")] },
        { device_id: "H", device_name: "test-host", bots: [bot("b2")] },
        { device_id: "__current__", bots: [] },
      ],
      "H",
    );
    expect(groups.map((g) => [g.deviceId, g.deviceName, g.isCurrent])).toEqual([
      ["H", "本机 · 旧记录", true],
      ["H", "本机 · test-host", true],
      ["__current__", "本机 · ", true],
      ["other", "其他设备", false],
    ]);
  });

  it("orders bots newest first", () => {
    const ids = newestFirst([bot("a", "2026-01-01T00:00:00Z"), bot("b"), bot("c", "2026-02-01T00:00:00Z")]).map((b) => b.bot_id);
    expect(ids).toEqual(["c", "a", "b"]);
  });
});

describe("masking", () => {
  it.each([
    [maskToken, "bt-1", "****"],
    [maskToken, "abcdefghijklmnop", "abcdef****mnop"],
    [maskToken, "0123456789", "****"],
    [maskSecret, "s3cr3t-value", "****alue"],
    [maskSecret, "abcd", "****"],
  ])("%o of %j", (mask, value, shown) => expect(mask(value)).toBe(shown));
});

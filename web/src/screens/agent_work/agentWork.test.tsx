import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as bridge from "../../bot_bridge";
import { GatewayLink } from "../../gateway_link";
import { Toaster } from "../../kit";
import { installMockBridge, removeMockBridge } from "../../testing";
import { type ServerMessage, useAppStore } from "../../store";
import { AskUserCard } from "./AskUserCard";
import { EventFeedbackStrip } from "./EventFeedbackStrip";
import { SecretInputModal } from "./SecretInputModal";
import { WorkingRow } from "./WorkingRow";

const initial = useAppStore.getState();
let logs: string[];

beforeEach(() => {
  useAppStore.setState(initial, true);
  localStorage.clear();
  logs = [];
  for (const level of ["log", "warn", "error", "info", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => logs.push(args.map(String).join(" ")));
  }
});
afterEach(cleanup);

const cardMessage = (): ServerMessage => ({
  id: "m1",
  senderId: "210000001",
  senderName: "小助手",
  senderType: "bot",
  content: "❓ 颜色？\n\n❓ 数量？",
  timestamp: 1,
  status: "confirmed",
  mentionedIds: [],
  mentions: [],
  askUser: {
    questionRecordId: "rec1",
    questions: [
      {
        questionId: "q1",
        header: "颜色",
        question: "选哪个颜色？",
        options: [
          { label: "红", description: "热烈" },
          { label: "蓝", recommended: true },
        ],
        isOther: false,
      },
      { questionId: "q2", header: "", question: "要几个？", options: [{ label: "1" }, { label: "2" }], isOther: false },
    ],
  },
});

describe("question card", () => {
  it("sends one resolve once both questions are picked, then shows the answers and stays locked", async () => {
    const resolve = vi.spyOn(GatewayLink, "resolveQuestion").mockResolvedValue({});
    const clear = vi.spyOn(bridge, "clearPendingQuestion");
    useAppStore.getState().addServerMessage("g1001", cardMessage());
    const Live = () => <AskUserCard message={useAppStore((s) => s.serverMessages.g1001[0])} channelId="g1001" />;
    render(<Live />);
    expect(screen.getByText("请选择")).toBeTruthy();
    expect(screen.getByText("推荐")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /蓝/ }));
    expect(resolve).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "2" }));
    await screen.findByText("✓ 已选择");
    expect(resolve.mock.calls).toEqual([["rec1", { q1: ["蓝"], q2: ["2"] }]]);
    expect(clear).toHaveBeenCalledWith("g1001");
    expect(useAppStore.getState().serverMessages.g1001[0].askUser?.answered).toEqual({ q1: ["蓝"], q2: ["2"] });
    expect(screen.getAllByRole("button").every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it("a failed resolve shows the error and leaves the card usable", async () => {
    vi.spyOn(GatewayLink, "resolveQuestion").mockRejectedValueOnce(new Error("Gateway not connected")).mockResolvedValue({});
    const message = cardMessage();
    message.askUser!.questions = message.askUser!.questions.slice(0, 1);
    useAppStore.getState().addServerMessage("g1001", message);
    render(
      <>
        <AskUserCard message={message} channelId="g1001" />
        <Toaster />
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: /红/ }));
    await screen.findByText("提交失败：Gateway not connected");
    expect((screen.getByRole("button", { name: /红/ }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("secret dialog", () => {
  const open = () =>
    act(() =>
      useAppStore.getState().setSecretPrompt({
        open: true,
        channelId: "g1001",
        botId: "210000001",
        botName: "小助手",
        questionRecordId: "rec2",
        questionId: "s1",
        secretName: "WEATHER_KEY",
        reason: "查天气",
        allowedHosts: ["api.weather.test", "b.test"],
        existing: true,
      }),
    );

  it("refuses an empty value, sends the trimmed value with the allowed hosts, and forgets it on close", async () => {
    const resolve = vi.spyOn(GatewayLink, "resolveQuestion").mockResolvedValue({});
    render(
      <>
        <SecretInputModal />
        <Toaster />
      </>,
    );
    open();
    expect(screen.getByText("小助手 请求输入密钥")).toBeTruthy();
    expect(screen.getByText("已存在同名密钥，保存将更新它")).toBeTruthy();
    expect(screen.getByText("将被允许发送到：api.weather.test, b.test")).toBeTruthy();
    const field = screen.getByPlaceholderText("粘贴或输入密钥…") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await screen.findByText("请输入密钥内容");
    expect(resolve).not.toHaveBeenCalled();

    fireEvent.change(field, { target: { value: "  sk-very-secret-1  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText("密钥已安全保存");
    expect(resolve.mock.calls).toEqual([["rec2", { s1: ["sk-very-secret-1"] }, "secret-input", ["api.weather.test", "b.test"]]]);
    expect(useAppStore.getState().secretPrompt).toMatchObject({ open: false, questionRecordId: "rec2" });
    expect(JSON.stringify(useAppStore.getState())).not.toContain("sk-very-secret-1");
    expect(logs.join("\n")).not.toContain("sk-very-secret-1");

    open();
    expect((screen.getByPlaceholderText("粘贴或输入密钥…") as HTMLInputElement).value).toBe("");
  });

  it("cancelling sends the cancel with the secret resolver and closes", async () => {
    const cancel = vi.spyOn(GatewayLink, "cancelQuestion").mockResolvedValue({});
    render(<SecretInputModal />);
    open();
    fireEvent.change(screen.getByPlaceholderText("粘贴或输入密钥…"), { target: { value: "typed" } });
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    expect(cancel.mock.calls).toEqual([["rec2", "secret-input"]]);
    expect(useAppStore.getState().secretPrompt.open).toBe(false);
    expect(screen.queryByTestId("secret-input-modal")).toBeNull();
  });
});

describe("requests the gateway refuses", () => {
  // The native side answers each request with its id at once; the gateway's own answer follows as a frame.
  const emit = (name: string, payload: unknown) => window.__ULMARO_EVENTS__!.emit(name, JSON.stringify(payload));
  async function linked(refuse: (method: string, params: Record<string, unknown>) => string) {
    let sent = 0;
    installMockBridge({
      connect_gateway: () => {
        emit("gateway:connected", { scopes: [] });
        return "connected";
      },
      disconnect_gateway: () => "disconnected",
      gateway_rpc: ({ method, params }) => {
        const id = `req-${++sent}`;
        const why = refuse(String(method), params as Record<string, unknown>);
        setTimeout(
          () =>
            emit(
              "gateway:event",
              why ? { type: "res", id, ok: false, error: { code: "INVALID_REQUEST", message: why } } : { type: "res", id, ok: true, payload: {} },
            ),
          0,
        );
        return { id, sent: true };
      },
    });
    await GatewayLink.connect();
  }
  afterEach(async () => {
    await GatewayLink.disconnect();
    removeMockBridge();
  });

  it("a refused stop keeps that bot working and says so; the others stop", async () => {
    const s = useAppStore.getState();
    s.setCurrentChannel("g1001");
    s.setBotThinkingBots("g1001", ["210000001", "210000002"]);
    s.setBotSession("210000001", "agent:helper:channel-g1001");
    s.setBotSession("210000002", "agent:analyst:channel-g1001");
    await linked((method, params) => (method === "chat.abort" && params.sessionKey === "agent:helper:channel-g1001" ? "run not found" : ""));
    render(
      <>
        <WorkingRow />
        <Toaster />
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: /停止工作/ }));
    await screen.findByText("部分机器人未能中止，正在继续工作");
    expect(useAppStore.getState().botThinkingBots.g1001).toEqual(["210000001"]);
    expect(useAppStore.getState().botSessionMap).toEqual({ "210000001": "agent:helper:channel-g1001" });
  });

  it("a refused secret or answer is a failure, toasted with the gateway's words, and the card stays usable", async () => {
    await linked((method) => (method === "question.resolve" ? "question not found" : ""));
    const message = cardMessage();
    message.askUser!.questions = message.askUser!.questions.slice(0, 1);
    useAppStore.getState().addServerMessage("g1001", message);
    render(
      <>
        <AskUserCard message={message} channelId="g1001" />
        <SecretInputModal />
        <Toaster />
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: /红/ }));
    await screen.findByText("提交失败：question not found");
    expect(useAppStore.getState().serverMessages.g1001[0].askUser?.answered).toBeUndefined();
    expect((screen.getByRole("button", { name: /红/ }) as HTMLButtonElement).disabled).toBe(false);

    act(() =>
      useAppStore.getState().setSecretPrompt({
        open: true,
        channelId: "g1001",
        botId: "210000001",
        botName: "小助手",
        questionRecordId: "rec2",
        questionId: "s1",
        secretName: "WEATHER_KEY",
        reason: "",
        allowedHosts: [],
        existing: false,
      }),
    );
    fireEvent.change(screen.getByPlaceholderText("粘贴或输入密钥…"), { target: { value: "sk-1" } });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await screen.findByText("保存失败：question not found");
    expect(screen.queryByText("密钥已安全保存")).toBeNull();
  });
});

describe("working row", () => {
  it("names up to three working bots and the rest as 等多人, with one emoji per event up to ten", () => {
    const s = useAppStore.getState();
    s.setCurrentChannel("g1001");
    s.setMembers(["甲", "乙", "丙", "丁"].map((name, i) => ({ id: `21000000${i + 1}`, name, memberType: "bot" as const })));
    s.setBotThinkingBots("g1001", ["210000001", "210000002", "210000003", "210000004", "100002"]);
    for (let i = 0; i < 12; i++) s.addChannelEventFeedback("g1001");
    render(<WorkingRow />);
    expect(screen.getByTestId("working-name").textContent).toBe("甲、乙、丙 等多人");
    expect(screen.getByTestId("working-label").textContent).toBe("思考中");
    const strip = screen.getByTestId("event-feedback");
    expect(strip.querySelectorAll(".ulmaro-pop")).toHaveLength(10);
    expect(strip.textContent?.endsWith("x12")).toBe(true);
    act(() => useAppStore.getState().setBotThinkingBots("g1001", ["210000002", "210000009"]));
    expect(screen.getByTestId("working-name").textContent).toBe("乙、210000009");
  });

  it("a direct message works while marked and its partner is a bot", () => {
    const s = useAppStore.getState();
    s.setDMChannels([{ id: "21000000199100001", friendId: "210000001", friendName: "" }]);
    s.setCurrentChannel("21000000199100001");
    render(<WorkingRow />);
    expect(screen.queryByTestId("working-row")).toBeNull();
    act(() => useAppStore.getState().setBotThinking("21000000199100001", true));
    expect(screen.getByTestId("working-name").textContent).toBe("机器人");
  });

  it("the stop button aborts bots with a session and keeps the others working", async () => {
    const request = vi.spyOn(GatewayLink, "request").mockResolvedValue({});
    const s = useAppStore.getState();
    s.setCurrentChannel("g1001");
    s.setBotThinkingBots("g1001", ["210000001", "210000002"]);
    s.setBotSession("210000001", "agent:helper:channel-g1001");
    s.setBotRun("210000001", "g1001-1767600000000");
    s.addChannelEventFeedback("g1001");
    render(<WorkingRow />);
    fireEvent.click(screen.getByRole("button", { name: /停止工作/ }));
    await waitFor(() => expect(useAppStore.getState().botThinkingBots.g1001).toEqual(["210000002"]));
    expect(request.mock.calls).toEqual([["chat.abort", { sessionKey: "agent:helper:channel-g1001", runId: "g1001-1767600000000" }]]);
    expect(useAppStore.getState().botSessionMap).toEqual({});
    expect(useAppStore.getState().channelEventFeedbacks.g1001).toBeUndefined();
  });

  it("a cleared count empties the strip and a new count starts a new list", () => {
    const { rerender } = render(<EventFeedbackStrip count={3} />);
    expect(screen.getByTestId("event-feedback").children).toHaveLength(3);
    rerender(<EventFeedbackStrip count={0} />);
    expect(screen.queryByTestId("event-feedback")).toBeNull();
    rerender(<EventFeedbackStrip count={1} />);
    expect(screen.getByTestId("event-feedback").children).toHaveLength(1);
  });
});

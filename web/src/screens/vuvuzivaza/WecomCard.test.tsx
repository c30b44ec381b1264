import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UNKNOWN_STATUS, type WecomStatus } from "./status";
import { type WecomAccount, wecomActionGate } from "./vuvuzivazaActions";
import { WecomCard } from "./WecomCard";

// The native side: the saved list, and saves that answer only when the test lets them.
const native = vi.hoisted(() => ({
  saved: [] as WecomAccount[],
  pending: [] as { list: WecomAccount[]; answer: (error?: string) => void }[],
  binding: null as null | Promise<{ bound: boolean; agent_id: string }>,
}));
vi.mock("../../api", () => ({
  apiClient: {
    getWecomAccounts: async () => native.saved.map((a) => ({ ...a })),
    saveWecomAccounts: (list: WecomAccount[]) =>
      new Promise<void>((resolve, reject) =>
        native.pending.push({
          list,
          answer: (error) => {
            if (error) return reject(new Error(error));
            native.saved = list;
            resolve();
          },
        }),
      ),
    getBotAgentBinding: () => native.binding,
  },
}));
vi.mock("../../gateway_link", () => ({ GatewayLink: { isReady: () => false, onStateChange: () => () => undefined } }));
const toasts = vi.hoisted(() => [] as string[]);
vi.mock("../../kit", async (original) => ({
  ...(await original<typeof import("../../kit")>()),
  showToast: (text: string) => toasts.push(text),
}));

const account = (accountId: string): WecomAccount => ({
  accountId,
  name: accountId,
  botId: "b",
  secret: "s",
  boundBotId: "bot1",
  boundAgentId: "main",
});

function Card({ statuses = {}, breaker = null }: { statuses?: Record<string, WecomStatus>; breaker?: string | null }) {
  const [accounts, setAccounts] = useState(native.saved);
  return (
    <WecomCard
      accounts={accounts}
      setAccounts={setAccounts}
      bots={{ local: [{ bot_id: "bot1", name: "小助手" }], deviceOf: {} }}
      statuses={statuses}
      statusError={null}
      breaker={breaker}
      loading={false}
      refreshStatuses={async () => undefined}
    />
  );
}

const rows = () => screen.queryAllByTestId("wecom-row").map((r) => r.querySelector(".font-medium")?.textContent);
const deleteButtons = () => screen.getAllByRole("button", { name: "删除" }) as HTMLButtonElement[];
const answerSave = (error?: string) => act(async () => native.pending.shift()!.answer(error));

beforeEach(() => {
  native.saved = ["a", "b", "c"].map(account);
  native.pending = [];
  toasts.length = 0;
});
afterEach(cleanup);

describe("the WeCom card's actions", () => {
  it("deletes two rows one after the other, the second from the list the first saved", async () => {
    render(<Card />);
    fireEvent.click(deleteButtons()[0]);
    await waitFor(() => expect(native.pending).toHaveLength(1));
    // While the first save runs every delete button is held, and a click on one starts nothing.
    expect(deleteButtons().every((b) => b.disabled)).toBe(true);
    fireEvent.click(deleteButtons()[1]);
    await answerSave();
    expect(rows()).toEqual(["b", "c"]);

    fireEvent.click(deleteButtons()[0]);
    await waitFor(() => expect(native.pending).toHaveLength(1));
    expect(native.pending[0].list.map((a) => a.accountId)).toEqual(["c"]);
    await answerSave();
    expect(rows()).toEqual(["c"]);
    expect(native.saved.map((a) => a.accountId)).toEqual(["c"]);
  });

  it("starts from the saved list, not from what the card showed", async () => {
    render(<Card />);
    // Removed elsewhere (a second window, the driver) since the card read the list.
    native.saved = [account("b"), account("c")];
    fireEvent.click(deleteButtons()[2]);
    await waitFor(() => expect(native.pending).toHaveLength(1));
    expect(native.pending[0].list.map((a) => a.accountId)).toEqual(["b"]);
  });

  it("shows what is saved after a refused save, and says 删除失败 only for an account still saved", async () => {
    render(<Card />);
    fireEvent.click(deleteButtons()[0]);
    await waitFor(() => expect(native.pending).toHaveLength(1));
    // Without the plugin the native side removes the account and refuses the rest of the list.
    const partial = "已删除；其余 2 个企业微信账号未连接：此安装的运行时中没有企业微信插件";
    native.saved = [account("b"), account("c")];
    await answerSave(partial);
    expect(rows()).toEqual(["b", "c"]);
    expect(toasts).toEqual([partial]);

    fireEvent.click(deleteButtons()[0]);
    await waitFor(() => expect(native.pending).toHaveLength(1));
    await answerSave("写入配置失败: No space left on device");
    expect(rows()).toEqual(["b", "c"]);
    expect(toasts[1]).toBe("删除失败：写入配置失败: No space left on device");
  });

  it("holds 保存并连接 from the click on, through the bot's agent lookup", async () => {
    native.saved = [];
    let bound!: (v: { bound: boolean; agent_id: string }) => void;
    native.binding = new Promise((resolve) => (bound = resolve));
    render(<Card />);
    fireEvent.click(screen.getByRole("button", { name: /添加企业微信/ }));
    const fill = (placeholder: string, value: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
    fill("例如：sales、support-1", "sales");
    fill("例如：销售客服", "销售");
    fill("企业微信 Bot ID", "bid");
    fill("企业微信 Secret", "sec");
    fireEvent.change(screen.getByLabelText("绑定乌玛罗机器人"), { target: { value: "bot1" } });

    fireEvent.click(screen.getByRole("button", { name: "保存并连接" }));
    const button = await screen.findByRole("button", { name: "保存中…" });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button);
    await act(async () => bound({ bound: true, agent_id: "main" }));
    await waitFor(() => expect(native.pending).toHaveLength(1));
    await answerSave();
    expect(rows()).toEqual(["销售"]);
    expect(native.saved).toEqual([{ accountId: "sales", name: "销售", botId: "bid", secret: "sec", boundBotId: "bot1", boundAgentId: "main" }]);
  });
});

describe("a refused save", () => {
  const fillForm = (accountId: string) => {
    fireEvent.click(screen.getByRole("button", { name: /添加企业微信/ }));
    const fill = (placeholder: string, value: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
    fill("例如：sales、support-1", accountId);
    fill("例如：销售客服", "幽灵");
    fill("企业微信 Bot ID", "bot-g");
    fill("企业微信 Secret", "sec-g");
    fireEvent.change(screen.getByLabelText("绑定乌玛罗机器人"), { target: { value: "bot1" } });
  };

  it.each([
    ["账号 ID 重复：Sales", "保存失败：账号 ID 重复：Sales"],
    // The native side names the bot by its id; the card knows its name.
    [
      "企业微信账号「幽灵」（g1）绑定的机器人「bot1」的智能体「ghost」不在本机 Gateway 中",
      "保存失败：企业微信账号「幽灵」（g1）绑定的机器人「小助手」的智能体「ghost」不在本机 Gateway 中",
    ],
  ])("toasts 保存失败 with the native text %j", async (refusal, shown) => {
    native.saved = [];
    native.binding = Promise.resolve({ bound: true, agent_id: "openclaw/ghost" });
    render(<Card />);
    fillForm("g1");
    fireEvent.click(screen.getByRole("button", { name: "保存并连接" }));
    await waitFor(() => expect(native.pending).toHaveLength(1));
    await answerSave(refusal);
    expect(toasts).toEqual([shown]);
    expect(screen.getByRole("alert").textContent).toBe(shown);
  });

  it("keeps the form and its reason in it until the form changes", async () => {
    native.saved = [];
    native.binding = Promise.resolve({ bound: true, agent_id: "openclaw/ghost" });
    render(<Card />);
    fillForm("ghost1");

    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fireEvent.click(screen.getByRole("button", { name: "保存并连接" }));
      await waitFor(() => expect(native.pending).toHaveLength(1));
      const reason = "企业微信账号「幽灵」（ghost1）的 Secret 不能为空";
      await answerSave(reason);
      // Still there long after a toast would have gone, in the form the user mends.
      await act(async () => vi.advanceTimersByTime(60_000));
      expect(screen.getByRole("alert").textContent).toBe(`保存失败：${reason}`);
      expect((screen.getByPlaceholderText("例如：sales、support-1") as HTMLInputElement).value).toBe("ghost1");
      expect(rows()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
    fireEvent.change(screen.getByLabelText("绑定乌玛罗机器人"), { target: { value: "" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("a row switched off", () => {
  it("says how to switch it on again only when its bot's agent was deleted", () => {
    const off = { ...UNKNOWN_STATUS, enabled: false };
    render(<Card statuses={{ a: { ...off, agentMissing: true }, b: off, c: { ...UNKNOWN_STATUS, running: true } }} />);
    const hints = screen.queryAllByTestId("wecom-row").map((r) => r.querySelector("[data-testid=wecom-switch-on]")?.textContent ?? null);
    expect(hints).toEqual(["重新启用：点上方「添加企业微信」，填写同一账号 ID「a」并选择一个机器人后保存", null, null]);
  });
});

describe("behind the gateway's restart-loop breaker", () => {
  it("shows each account as saved, on and stopped or off, and once why with what to do", () => {
    const why = "Gateway 的重启保护已触发……删除注释后重启乌玛罗即可恢复。";
    render(
      <Card
        statuses={{
          a: { ...UNKNOWN_STATUS, breaker: true },
          b: { ...UNKNOWN_STATUS, enabled: false },
          c: { ...UNKNOWN_STATUS, breaker: true, running: true },
        }}
        breaker={why}
      />,
    );
    expect(screen.getAllByTestId("wecom-status").map((s) => s.textContent)).toEqual(["未运行：重启保护", "已停用", "运行中"]);
    expect(screen.getByTestId("wecom-breaker").textContent).toBe(why);
  });

  it("says nothing of it without the breaker, or without accounts", () => {
    render(<Card />);
    expect(screen.queryByTestId("wecom-breaker")).toBeNull();
    cleanup();
    native.saved = [];
    render(<Card breaker="Gateway 的重启保护已触发" />);
    expect(screen.queryByTestId("wecom-breaker")).toBeNull();
  });
});

describe("wecomActionGate", () => {
  it("starts no second action while one runs, and lets the next one start after it", async () => {
    const busy: boolean[] = [];
    const run = wecomActionGate((b) => busy.push(b));
    let finish!: () => void;
    const first = run(() => new Promise<void>((resolve) => (finish = resolve)));
    const second = vi.fn(async () => undefined);
    expect(await run(second)).toBe(false);
    expect(second).not.toHaveBeenCalled();
    finish();
    expect(await first).toBe(true);
    // A failed action frees the gate too.
    await expect(run(async () => Promise.reject(new Error("x")))).rejects.toThrow("x");
    expect(await run(second)).toBe(true);
    expect(busy).toEqual([true, false, true, false, true, false]);
  });
});

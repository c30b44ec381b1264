import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ConfirmHost, Toaster } from "../../kit";
import { installMockBridge, removeMockBridge, type Handler } from "../../testing";
import { AdvancedPage } from "./AdvancedPage";

function page(commands: Record<string, Handler>) {
  const files: Record<string, unknown> = {};
  const mock = installMockBridge({
    write_corvel_config: ({ key, value }) => {
      files[key as string] = value;
      return "ok";
    },
    ...commands,
  });
  render(
    <>
      <AdvancedPage />
      <Toaster />
      <ConfirmHost />
    </>,
  );
  return { files, mock };
}

const field = (label: string) => screen.getByLabelText(label, { exact: false, selector: "input" }) as HTMLInputElement;

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  removeMockBridge();
});

describe("AdvancedPage", () => {
  it("fills a detected token when none is stored and saves all three settings", async () => {
    const { files } = page({ get_openclaw_token: () => "detected-token" });
    await waitFor(() => expect(screen.getByText("🔍 已自动检测到本机 Gateway token")).toBeTruthy());
    expect(field("Gateway Token").value).toBe("detected-token");
    expect(field("API地址").value).toBe("https://community.ulmaro.example");
    fireEvent.change(field("API地址"), { target: { value: "http://127.0.0.2:8080" } });
    fireEvent.change(field("超时设置"), { target: { value: "15000" } });
    fireEvent.click(screen.getByRole("button", { name: "保存设置" }));
    await waitFor(() => expect(screen.getByText("网关设置已保存")).toBeTruthy());
    expect(JSON.parse(localStorage.getItem("corvel-gateway")!)).toEqual({
      apiUrl: "http://127.0.0.2:8080",
      gwToken: "detected-token",
      timeout: 15000,
    });
    expect(files.gateway).toEqual({ apiUrl: "http://127.0.0.2:8080", gwToken: "detected-token" });
  });

  it("keeps a stored token and warns when openclaw.json has none", async () => {
    localStorage.setItem("corvel-gateway", JSON.stringify({ gwToken: "mine", timeout: 1000 }));
    page({ get_openclaw_token: () => "(未检测到)" });
    await waitFor(() => expect(screen.getByText("⚠️ 未检测到本机 OpenClaw 配置，请手动填写")).toBeTruthy());
    expect(field("Gateway Token").value).toBe("mine");
    expect(field("超时设置").value).toBe("1000");
  });

  it("asks twice before a factory reset, which clears local storage only", async () => {
    localStorage.setItem("corvel-gateway", "{}");
    localStorage.setItem("corvel-auth", "old");
    const { mock } = page({ get_openclaw_token: () => "t" });
    fireEvent.click(screen.getByRole("button", { name: "恢复" }));
    await screen.findByText("确定要恢复出厂设置吗？此操作不可逆！");
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "恢复" }));
    await screen.findByText("再次确认：所有数据将被永久删除！");
    expect(localStorage.length).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "确认删除" }));
    await screen.findByText("已恢复出厂设置，请重启应用");
    expect(localStorage.length).toBe(0);
    expect(mock.calls.map((c) => c.name)).toEqual(["get_openclaw_token"]);
  });

  it("reset removes only the old sign-in record after confirmation", async () => {
    localStorage.setItem("corvel-auth", "old");
    localStorage.setItem("corvel-gateway", "{}");
    page({ get_openclaw_token: () => "t" });
    fireEvent.click(screen.getByRole("button", { name: "重置" }));
    await screen.findByText("确定要重置所有设置吗？");
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "重置" }));
    await screen.findByText("已重置所有设置，请刷新页面");
    expect(localStorage.getItem("corvel-auth")).toBeNull();
    expect(localStorage.getItem("corvel-gateway")).toBe("{}");
  });
});

import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AvatarPicker } from "./AvatarPicker";
import { sortTeamAvatars } from "./CommunityAvatarPicker";
import { TemplateAvatarGrid } from "./TemplateAvatarGrid";

vi.mock("../../api", () => ({
  getTeamAvatars: vi.fn(async () => []),
  uploadBotAvatar: vi.fn(async () => ({ url: "/uploads/a.png" })),
  getBotTemplates: vi.fn(async () => ({
    templates: [
      { id: 1, name: "猫", avatar_path: "/t/cat.png", category: "动物" },
      { id: 2, name: "狗", avatar_path: "/t/dog.png", category: "动物" },
      { id: 3, name: "车", avatar_path: "/t/car.png", category: "交通" },
    ],
  })),
  getBotTemplateCategories: vi.fn(async () => [{ category: "基设" }, { category: "交通", tips: "会动的" }]),
}));

afterEach(cleanup);

describe("avatar pickers", () => {
  it.each([
    ["A", "A"],
    [undefined, "?"],
  ])("previews the fallback letter %s as %s", (letter, shown) => {
    render(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} fallbackLetter={letter} />);
    expect(screen.getByTestId("avatar-fallback").textContent).toBe(shown);
    expect(screen.getByText("当前头像")).toBeTruthy();
    expect((screen.getByRole("button", { name: "确定" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("starts the template grid on the first category with templates when 基设 has none", async () => {
    const onSelect = vi.fn();
    render(<TemplateAvatarGrid selectedUrl={null} onSelect={onSelect} />);
    await waitFor(() => expect(screen.getByRole("button", { name: "动物", pressed: true })).toBeTruthy());
    expect(screen.queryByRole("button", { name: "基设" })).toBeNull();
    fireEvent.click(screen.getByTitle("狗"));
    expect(onSelect).toHaveBeenCalledWith("https://community.ulmaro.example/t/dog.png");
  });

  it("selects an uploaded image and hands it over on 确定", async () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const { container } = render(<AvatarPicker isOpen onClose={onClose} onSelect={onSelect} />);
    const input = container.querySelector('input[type="file"]') as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(["x"], "a.png", { type: "image/png" })] } });
    await waitFor(() => expect(screen.getByText("预览")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "确定" }));
    expect(onSelect).toHaveBeenCalledWith("https://community.ulmaro.example/uploads/a.png");
    expect(onClose).toHaveBeenCalled();
  });

  it("sorts community avatars by the number in their file name", () => {
    const sorted = sortTeamAvatars([
      { filename: "12.png", url: "/a/12.png" },
      { filename: "3.png", url: "/a/3.png" },
      { filename: "1.jpg", url: "/a/1.jpg" },
    ]);
    expect(sorted.map((a) => a.filename)).toEqual(["1.jpg", "3.png", "12.png"]);
  });
});

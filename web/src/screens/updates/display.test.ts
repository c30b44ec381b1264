import { describe, expect, it } from "vitest";
import type { UpdateCheck } from "../../native";
import { changeLines, packageAddress, platformLabel, platformLook, platformText } from "./display";

// The address choice reads only the address fields.
const record = (fields: Partial<UpdateCheck>) => ({ download_url: "", ...fields }) as UpdateCheck;

describe("the package the dialog installs", () => {
  it.each([
    ["the checked address wins on any platform", "windows", { download_url: "/d", windows_update_url: "/w" }, "/d"],
    ["linux falls back to deb, then AppImage, then rpm", "linux", { appimage_url: "/a", rpm_url: "/r" }, "/a"],
    ["linux with only rpm", "linux", { rpm_url: "/r" }, "/r"],
    ["empty texts count as none", "linux", { download_url: "", deb_url: "", rpm_url: "/r" }, "/r"],
    ["macOS has only its image", "macos", { deb_url: "/deb", macos_dmg_url: "/m" }, "/m"],
    ["windows prefers the updater, then exe, then msi", "windows", { windows_exe_url: "/e", windows_msi_url: "/m" }, "/e"],
    ["an unknown platform takes deb only", "freebsd", { appimage_url: "/a" }, ""],
    ["an unknown platform with deb", "", { deb_url: "/deb" }, "/deb"],
    ["nothing at all", "linux", {}, ""],
  ])("%s", (_name, platform, fields, want) => {
    expect(packageAddress(record(fields), platform)).toBe(want);
  });
});

describe("how a platform is shown", () => {
  it("the dialog's look: known names, anything else like Linux", () => {
    expect(platformLook("macos")).toEqual({ icon: "🍎", name: "macOS" });
    expect(platformLook("windows")).toEqual({ icon: "🪟", name: "Windows" });
    for (const other of ["linux", "Linux", "", "toString", "__proto__"]) expect(platformLook(other)).toEqual({ icon: "🐧", name: "Linux" });
  });

  it.each([
    [{ platform: "linux", package_type: "deb", need_sudo: true }, "linux", "🐧 Linux"],
    ["Darwin", "Darwin", "🍎 macOS"],
    [{ platform: "", os: "Windows_NT" }, "Windows_NT", "🪟 Windows"],
    [{ os: "Mac OS X" }, "Mac OS X", "🍎 macOS"],
    [{ kind: "beos" }, '{"kind":"beos"}', '{"kind":"beos"}'],
    [null, "null", "null"],
    ["haiku", "haiku", "haiku"],
  ])("the version page reads %j as %s", (answer, text, label) => {
    expect(platformText(answer)).toBe(text);
    expect(platformLabel(text)).toBe(label);
  });
});

it("a change list from the service keeps its text lines only", () => {
  expect(changeLines(["a", 1, null, "<b>b</b>", { x: 1 }])).toEqual(["a", "<b>b</b>"]);
  expect(changeLines(null)).toEqual([]);
  expect(changeLines("a")).toEqual([]);
});

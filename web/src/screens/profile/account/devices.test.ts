import { describe, expect, it } from "vitest";
import { loginSession, onePerMachine } from "./devices";

const session = (id: string, machine_hash: string, more: Record<string, unknown> = {}) => loginSession({ id, machine_hash, ...more });

describe("one card per machine", () => {
  it.each([
    ["the service's current session wins", [session("a", "m1", { device_name: "vm" }), session("b", "m1", { is_current: true })], ["b", "m1"]],
    ["else the one that names its device", [session("a", "m1"), session("b", "m1", { device_name: "vm" })], ["b", "m1"]],
    ["else the first listed", [session("a", "m1"), session("b", "m1")], ["a", "m1"]],
    ["sessions without a hash stay apart", [session("a", ""), session("b", "")], ["a", "", "b", ""]],
  ])("%s", (_name, sessions, flat) => expect(onePerMachine(sessions).flatMap((s) => [s.id, s.machineHash])).toEqual(flat));

  it("keeps the order of the machines and each one's place", () => {
    const list = [session("a", "m1"), session("b", "m2"), session("c", "m1", { is_current: true }), session("d", "m3")];
    expect(onePerMachine(list).map((s) => s.id)).toEqual(["c", "b", "d"]);
  });
});

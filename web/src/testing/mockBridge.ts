// A stand-in for the window's bridge in unit tests: answers commands from a table and records every call.
import type { Envelope } from "../native";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface MockBridge {
  calls: { kind: "invoke" | "shell"; name: string; args: Record<string, unknown> }[];
  commands: Record<string, Handler>;
  shell: Record<string, Handler>;
}

export function installMockBridge(commands: Record<string, Handler> = {}, shell: Record<string, Handler> = {}): MockBridge {
  const mock: MockBridge = { calls: [], commands, shell };
  const answer = async (kind: "invoke" | "shell", name: string, argsJson: string): Promise<string> => {
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    mock.calls.push({ kind, name, args });
    const table = kind === "invoke" ? mock.commands : mock.shell;
    const handler = table[name];
    let envelope: Envelope;
    if (!handler) envelope = { ok: false, error: `Command ${name} not found` };
    else {
      try {
        envelope = { ok: true, value: await handler(args) };
      } catch (e) {
        envelope = { ok: false, error: String(e) };
      }
    }
    // The real window answers with the envelope's JSON text.
    return JSON.stringify(envelope);
  };
  window.__ULMARO_IPC__ = {
    ready: true,
    invoke: (cmd, argsJson) => answer("invoke", cmd, argsJson),
    shell: (op, argsJson) => answer("shell", op, argsJson),
  };
  return mock;
}

export function removeMockBridge(): void {
  delete window.__ULMARO_IPC__;
}

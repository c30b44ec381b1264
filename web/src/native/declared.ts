// The typed call of a declared native command: its answer type comes from the one declaration (answers.ts).
import type { AnswerOf, CommandName } from "./answers";
import { invoke as invokeShell } from "./shell";

export function invoke<K extends CommandName>(name: K, args: object = {}): Promise<AnswerOf<K>> {
  return invokeShell<AnswerOf<K>>(name, args);
}

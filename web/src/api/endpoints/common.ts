// What every group of endpoints shares: the class they extend, the request bodies, the paths and the
// reading of answers that come in more than one shape.
import { enc, type ApiCore } from "../client";

/**
 * Each group of endpoints is a class built on the one before it, ending at the request core, so the
 * client is one object with every method. TypeScript's mixin pattern needs a constructor of `any[]`.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type CoreClass = new (...args: any[]) => ApiCore;

const body = (value: unknown): RequestInit => ({ body: JSON.stringify(value) });
export const post = (value?: unknown): RequestInit => ({ method: "POST", ...(value === undefined ? {} : body(value)) });
export const put = (value?: unknown): RequestInit => ({ method: "PUT", ...(value === undefined ? {} : body(value)) });
export const del: RequestInit = { method: "DELETE" };

export const userPath = (userId: string, rest: string) => `/api/users/${enc(userId)}${rest}`;
export const communityPath = (id: string, rest = "") => `/api/communities/${enc(id)}${rest}`;
export const channelPath = (id: string, rest = "") => `/api/channels/${enc(id)}${rest}`;
export const dmPath = (id: string, rest = "") => `/api/dm/${enc(id)}${rest}`;

export const isList = (v: unknown): v is unknown[] => Array.isArray(v);

/** A field of an answer that may not be an object at all; undefined when it is not. */
export function prop(answer: unknown, key: string): unknown {
  return typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>)[key] : undefined;
}

/** The answer's `data` when it has one, else the answer itself. */
export function dataOr(answer: unknown): unknown {
  return prop(answer, "data") ?? answer;
}

/** The answer when it is a list, else the list in its `data`, else none. */
export function listOf<T>(answer: unknown): T[] {
  if (isList(answer)) return answer as T[];
  const data = prop(answer, "data");
  if (isList(data)) return data as T[];
  return [];
}

/** The list in the answer's `key`, else none. */
export function listAt<T>(answer: unknown, key: string): T[] {
  const v = prop(answer, key);
  return isList(v) ? (v as T[]) : [];
}

/** Timestamps come as milliseconds or as ISO text. */
export function toMillis(v: unknown): number | undefined {
  if (typeof v === "number") return v;
  if (typeof v === "string" && v !== "") {
    const n = /^\d+$/.test(v) ? Number(v) : Date.parse(v);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

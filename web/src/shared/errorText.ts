/**
 * The text to show for any failure: native rejections are plain texts, the REST client throws Errors;
 * nothing thrown reads "".
 */
export function errorText(e: unknown): string {
  if (e === null || e === undefined) return "";
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

/** As `errorText`, with `fallback` for a failure that carries no words. */
export function errorTextOr(e: unknown, fallback: string): string {
  const t = errorText(e);
  return t !== "" && t !== "undefined" ? t : fallback;
}

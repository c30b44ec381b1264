/** The text to show for any failure: native rejections are plain texts, the REST client throws Errors. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

/** As `errorText`, with `fallback` for a failure that carries no words. */
export function errorTextOr(e: unknown, fallback: string): string {
  const t = e === undefined || e === null ? "" : errorText(e);
  return t !== "" && t !== "undefined" ? t : fallback;
}

/** The text to show for any failure: native rejections are plain texts, the REST client throws Errors. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e !== null && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

/** A failure's text, or `fallback` when the failure carries none. */
export function failureText(e: unknown, fallback: string): string {
  const t = e === undefined || e === null ? "" : errorText(e);
  return t !== "" ? t : fallback;
}

// Client message ids: 10 digits of Unix seconds and 6 random digits. The service answers with its
// own id, so these only need to be unique enough for the moments before that answer.
export function generateMessageId(now: number = Date.now(), random: number = Math.random()): string {
  const seconds = Math.floor(now / 1000);
  const suffix = Math.floor(random * 1_000_000) % 1_000_000;
  return `${seconds}${String(suffix).padStart(6, "0")}`;
}

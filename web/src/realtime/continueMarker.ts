// A bot whose text ends in a line {"msg_continue":"true"} has more to say: the line is dropped from what
// is shown and the bot stays in the channel's working row.

const MARKER = '{"msg_continue":"true"}';

export interface SplitContent {
  cleanContent: string;
  hasContinue: boolean;
}

export function splitContinueMarker(text: string): SplitContent {
  if (!text.endsWith(MARKER)) return { cleanContent: text, hasContinue: false };
  const before = text.slice(0, -MARKER.length);
  // Only a marker on a line of its own counts; a text that is nothing but the marker is shown as it is.
  if (!before.endsWith("\n")) return { cleanContent: text, hasContinue: false };
  return { cleanContent: before.slice(0, -1).trimEnd(), hasContinue: true };
}

import { useAppStore } from "../../store";
import { EventFeedbackStrip } from "./EventFeedbackStrip";
import { StopWorkButton } from "./StopWorkButton";
import { WorkingIndicator } from "./WorkingIndicator";

const isBotId = (id: string | undefined) => (id?.length ?? 0) === 9;

/** "A、B、C", and past three "A、B、C 等多人". */
export function workingNames(names: string[]): string {
  if (names.length <= 3) return names.join("、");
  return `${names.slice(0, 3).join("、")} 等多人`;
}

/** Above the composer: who works in the open conversation, one emoji per agent event, and the stop button. */
export function WorkingRow() {
  const channelId = useAppStore((s) => s.currentChannelId);
  const marked = useAppStore((s) => (channelId ? s.botThinkingChannels[channelId] === true : false));
  const bots = useAppStore((s) => (channelId ? s.botThinkingBots[channelId] : undefined));
  const count = useAppStore((s) => (channelId ? (s.channelEventFeedbacks[channelId] ?? 0) : 0));
  const conversation = useAppStore((s) => s.dmChannels.find((c) => c.id === channelId));
  const members = useAppStore((s) => s.members);
  if (!channelId) return null;

  let working: boolean;
  let name: string;
  if (conversation) {
    working = marked && isBotId(conversation.friendId);
    name = conversation.friendName || "机器人";
  } else {
    const ids = (bots ?? []).filter((id) => isBotId(id));
    working = ids.length > 0;
    name = workingNames(ids.map((id) => members.find((m) => m.id === id)?.name || id));
  }
  if (!working && count <= 0) return null;
  return (
    <div className="flex items-center gap-3 px-4 py-1" data-testid="working-row">
      {working && <WorkingIndicator name={name} />}
      <EventFeedbackStrip count={count} />
      {working && <StopWorkButton channelId={channelId} />}
    </div>
  );
}

// Stands in for the conversation list of the messages view until that screen is built: the direct messages
// and group chats loaded at sign-in, newest first; a click opens one.
import { useAppStore } from "../../store";
import { byLastMessageDesc } from "./directMessages";

export interface DMChannelListProps {
  onOpenAddFriend: () => void;
  onOpenBotManager: () => void;
  onOpenCustomerService: () => void;
}

export function DMChannelList(_props: DMChannelListProps) {
  const dms = useAppStore((s) => s.dmChannels);
  const groups = useAppStore((s) => s.groupChannels);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const all = [...dms, ...groups].sort(byLastMessageDesc);
  return (
    <div className="flex flex-col gap-0.5" data-testid="dm-channel-list">
      {all.map((c) => (
        <button
          key={c.id}
          type="button"
          className={`truncate rounded px-2 py-1.5 text-left text-[15px] ${
            c.id === currentChannelId ? "bg-[#404249] text-white" : "text-[#B5BAC1] hover:bg-[#35373C]"
          }`}
          onClick={() => useAppStore.getState().setCurrentChannel(c.id)}
        >
          {c.friendName ?? c.id}
        </button>
      ))}
    </div>
  );
}

// The two tabs both member dialogs share: friends and bots grouped by device, with a search each, rows
// that toggle, and members already in the channel dimmed.
import { Check, Search } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { type DeviceCandidate, type FriendCandidate, visibleDevices, visibleFriends } from "./memberCandidateActions";
import { initialOf } from "../../shared";
import { Spinner } from "../../kit";
import { mediaSrc } from "../../native";

export type PickerTab = "friends" | "bots";

/** What the user chose and typed in the picker, and the props that hand it over. */
export type PickerChoices = Pick<
  MemberPickerProps,
  | "tab"
  | "onTab"
  | "friendSearch"
  | "onFriendSearch"
  | "botSearch"
  | "onBotSearch"
  | "selectedFriends"
  | "selectedBots"
  | "onToggleFriend"
  | "onToggleBot"
>;

export function usePickerChoices() {
  const [tab, setTab] = useState<PickerTab>("friends");
  const [friendSearch, setFriendSearch] = useState("");
  const [botSearch, setBotSearch] = useState("");
  const [selectedFriends, setSelectedFriends] = useState<string[]>([]);
  const [selectedBots, setSelectedBots] = useState<string[]>([]);
  const clearSelection = useCallback(() => {
    setSelectedFriends([]);
    setSelectedBots([]);
  }, []);
  const reset = useCallback(() => {
    clearSelection();
    setFriendSearch("");
    setBotSearch("");
  }, [clearSelection]);
  const props: PickerChoices = {
    tab,
    onTab: setTab,
    friendSearch,
    onFriendSearch: setFriendSearch,
    botSearch,
    onBotSearch: setBotSearch,
    selectedFriends,
    selectedBots,
    onToggleFriend: (id) => setSelectedFriends((l) => toggled(l, id)),
    onToggleBot: (id) => setSelectedBots((l) => toggled(l, id)),
  };
  return { props, selectedFriends, selectedBots, clearSelection, reset };
}

export interface MemberPickerProps {
  tab: PickerTab;
  onTab: (tab: PickerTab) => void;
  friends: FriendCandidate[];
  devices: DeviceCandidate[];
  loading: boolean;
  friendSearch: string;
  onFriendSearch: (text: string) => void;
  botSearch: string;
  onBotSearch: (text: string) => void;
  selectedFriends: string[];
  selectedBots: string[];
  onToggleFriend: (id: string) => void;
  onToggleBot: (id: string) => void;
  memberFriends?: Set<string>;
  memberBots?: Set<string>;
}

const NONE = new Set<string>();

function Avatar({ src, name }: { src?: string; name: string }) {
  const url = mediaSrc(src);
  return (
    <span className="flex h-8 w-8 shrink-0 items-center justify-center overflow-hidden rounded-full bg-indigo-100 text-sm font-semibold text-indigo-600">
      {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : initialOf(name, "?")}
    </span>
  );
}

function PickRow({
  name,
  avatar,
  chosen,
  member,
  onToggle,
}: {
  name: string;
  avatar?: string;
  chosen: boolean;
  member: boolean;
  onToggle: () => void;
}) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-label={name}
      aria-checked={chosen || member}
      aria-disabled={member || undefined}
      data-testid="pick-row"
      className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left ${
        member ? "cursor-not-allowed opacity-50" : chosen ? "bg-indigo-50" : "hover:bg-gray-50"
      }`}
      onClick={() => !member && onToggle()}
    >
      <Avatar src={avatar} name={name} />
      <span className="min-w-0 flex-1 truncate text-sm text-gray-800">{name}</span>
      <span
        className={`flex h-5 w-5 items-center justify-center rounded border ${
          member ? "border-gray-300 bg-gray-200 text-gray-500" : chosen ? "border-indigo-600 bg-indigo-600 text-white" : "border-gray-300"
        }`}
      >
        {(chosen || member) && <Check className="h-3.5 w-3.5" />}
      </span>
    </button>
  );
}

function SearchField({ value, onChange, placeholder }: { value: string; onChange: (v: string) => void; placeholder: string }) {
  return (
    <label className="flex items-center gap-2 rounded-lg border border-gray-200 px-3 py-2">
      <Search className="h-4 w-4 text-gray-400" />
      <input className="min-w-0 flex-1 text-sm outline-none" placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

export function MemberPicker(p: MemberPickerProps) {
  const memberFriends = p.memberFriends ?? NONE;
  const memberBots = p.memberBots ?? NONE;
  const friends = useMemo(() => visibleFriends(p.friends, p.friendSearch, memberFriends), [p.friends, p.friendSearch, memberFriends]);
  const devices = useMemo(() => visibleDevices(p.devices, p.botSearch), [p.devices, p.botSearch]);
  const tabClass = (t: PickerTab) =>
    `flex-1 border-b-2 py-2 text-sm ${p.tab === t ? "border-indigo-600 font-semibold text-indigo-600" : "border-transparent text-gray-500"}`;
  return (
    <div className="flex flex-col gap-3">
      <div className="flex" role="tablist">
        <button type="button" role="tab" aria-selected={p.tab === "friends"} className={tabClass("friends")} onClick={() => p.onTab("friends")}>
          我的好友
        </button>
        <button type="button" role="tab" aria-selected={p.tab === "bots"} className={tabClass("bots")} onClick={() => p.onTab("bots")}>
          我的机器人
        </button>
      </div>
      {p.tab === "friends" ? (
        <SearchField value={p.friendSearch} onChange={p.onFriendSearch} placeholder="搜索好友..." />
      ) : (
        <SearchField value={p.botSearch} onChange={p.onBotSearch} placeholder="搜索机器人..." />
      )}
      <div className="h-[30vh] min-h-32 overflow-y-auto">
        {p.loading ? (
          <div className="flex items-center justify-center gap-2 py-8 text-sm text-gray-400">
            <Spinner />
            加载中...
          </div>
        ) : p.tab === "friends" ? (
          friends.length === 0 ? (
            <div className="py-8 text-center text-sm text-gray-400">{p.friendSearch ? "未找到匹配的好友" : "暂无好友"}</div>
          ) : (
            friends.map((f) => (
              <PickRow
                key={f.userId}
                name={f.username}
                avatar={f.avatar}
                chosen={p.selectedFriends.includes(f.userId)}
                member={memberFriends.has(f.userId)}
                onToggle={() => p.onToggleFriend(f.userId)}
              />
            ))
          )
        ) : devices.length === 0 ? (
          <div className="py-8 text-center text-sm text-gray-400">{p.botSearch ? "未找到匹配的机器人" : "暂无机器人"}</div>
        ) : (
          devices.map((d) => (
            <div key={d.deviceId} className="mb-2">
              <div className="flex items-center gap-2 px-3 py-1 text-xs font-semibold text-gray-500">
                <span className="truncate">{d.deviceName}</span>
                {d.isLocal && <span className="rounded bg-indigo-100 px-1 text-indigo-600">本机</span>}
                <span className={d.machineStatus === "online" ? "text-green-600" : "text-gray-400"}>
                  {d.machineStatus === "online" ? "● 在线" : "○ 离线"}
                </span>
              </div>
              {d.bots.map((b) => (
                <PickRow
                  key={b.bot_id}
                  name={b.name}
                  avatar={b.avatar}
                  chosen={p.selectedBots.includes(b.bot_id)}
                  member={memberBots.has(b.bot_id)}
                  onToggle={() => p.onToggleBot(b.bot_id)}
                />
              ))}
            </div>
          ))
        )}
      </div>
    </div>
  );
}

/** The footer's count: "已选N位", or "未选择" for none. */
export function chosenText(n: number): string {
  return n > 0 ? `已选${n}位` : "未选择";
}

/** A toggle keeping the order in which rows were chosen. */
export function toggled(list: string[], id: string): string[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

// The channel settings' profile and rules tabs. The profile's fields belong to the dialog, so typing survives a
// switch to another tab; the rule is the store's, set here at once.
import { useEffect, useState } from "react";
import { allowsBotAtMembers, useAppStore } from "../../../store";
import { setBotRule } from "./channelSettingsActions";

export interface ChannelInfoTabProps {
  name: string;
  setName: (name: string) => void;
  description: string;
  setDescription: (description: string) => void;
  saving: boolean;
  onSave: () => Promise<void>;
}

export function ChannelInfoTab({ name, setName, description, setDescription, saving, onSave }: ChannelInfoTabProps) {
  return (
    <div className="flex flex-col gap-4">
      <h2 className="truncate text-lg font-semibold"># {name}</h2>
      <label className="text-sm">
        <span className="mb-1 block text-[#B5BAC1]">频道名称</span>
        <input className="w-full rounded bg-[#1E1F22] px-3 py-2 text-sm outline-none" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="text-sm">
        <span className="mb-1 block text-[#B5BAC1]">主题规则描述</span>
        <textarea
          rows={5}
          className="w-full resize-none rounded bg-[#1E1F22] px-3 py-2 text-sm outline-none"
          placeholder="描述此频道的主题和规则..."
          value={description}
          onChange={(e) => setDescription(e.target.value)}
        />
      </label>
      <div>
        <button
          type="button"
          disabled={!name.trim() || saving}
          className="rounded bg-indigo-600 px-4 py-2 text-sm text-white hover:bg-indigo-700 disabled:opacity-50"
          onClick={() => void onSave()}
        >
          {saving ? "保存中..." : "保存修改"}
        </button>
      </div>
    </div>
  );
}

export function ChannelRulesTab({ channelId }: { channelId: string }) {
  const storedRule = useAppStore((s) => allowsBotAtMembers(s, channelId));
  const [allowBots, setAllowBots] = useState(storedRule);
  useEffect(() => setAllowBots(storedRule), [storedRule]);

  const toggleRule = () => {
    const value = !allowBots;
    setAllowBots(value);
    setBotRule(channelId, value);
  };

  return (
    <div>
      <h2 className="text-lg font-semibold">规则管理</h2>
      <div className="mt-4 flex items-center justify-between gap-4 rounded-lg bg-[#2B2D31] p-4">
        <div>
          <p className="text-sm font-medium">允许机器人 @ 其他机器人</p>
          <p className="mt-1 text-xs text-[#949BA4]">开启后，群聊中的机器人可以 @ 提及其他机器人</p>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={allowBots}
          aria-label="允许机器人 @ 其他机器人"
          className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${allowBots ? "bg-green-500" : "bg-gray-500"}`}
          onClick={toggleRule}
        >
          <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white transition-all ${allowBots ? "left-[22px]" : "left-0.5"}`} />
        </button>
      </div>
    </div>
  );
}

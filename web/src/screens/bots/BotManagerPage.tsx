import { Bot, LayoutTemplate, Wrench } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import type { WireBot } from "../../api";
import { PageHeading } from "../../kit";
import { resolveMediaUrl } from "../../native";
import { announceNewBot, loadDeviceGroups, refreshAfterCreate, refreshBotIds, thisMachine } from "./botsActions";
import { BotContextMenu } from "./BotContextMenu";
import { BotDetailPanel, type AvatarPickerComponent } from "./BotDetailPanel";
import { CreateBotDialog, CreateBotFromTemplateDialog } from "./CreateBotDialogs";
import { newestFirst, type DeviceGroup } from "./identity";
import { initialOf } from "../../shared";

export interface BotManagerPageProps {
  userId?: string;
  AvatarPicker: AvatarPickerComponent;
}

interface MenuState {
  x: number;
  y: number;
  bot: WireBot;
  isCurrent: boolean;
}

export function BotManagerPage({ userId, AvatarPicker }: BotManagerPageProps) {
  const [groups, setGroups] = useState<DeviceGroup[]>([]);
  const [machineHash, setMachineHash] = useState("");
  const [deviceName, setDeviceName] = useState("");
  const [selected, setSelected] = useState<WireBot | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [dialog, setDialog] = useState<"template" | "manual" | null>(null);
  const hashRef = useRef("");

  const load = useCallback(async () => {
    if (!userId) return;
    const loaded = await loadDeviceGroups(userId, hashRef.current);
    if (loaded) setGroups(loaded);
  }, [userId]);

  useEffect(() => {
    let live = true;
    void (async () => {
      const { hash, name } = await thisMachine();
      if (!live) return;
      hashRef.current = hash;
      setMachineHash(hash);
      setDeviceName(name);
      await load();
    })();
    return () => {
      live = false;
    };
  }, [load]);

  const botDevice = (botId: string) => groups.find((g) => g.bots.some((b) => b.bot_id === botId))?.deviceId;

  const replaceBot = (bot: WireBot) => {
    setSelected((s) => (s && s.bot_id === bot.bot_id ? bot : s));
    setGroups((gs) => gs.map((g) => ({ ...g, bots: g.bots.map((b) => (b.bot_id === bot.bot_id ? bot : b)) })));
  };

  const afterCreate = async () => {
    // The service knows this machine's first bot only as offline until presence reports it, so the report
    // goes before the list is read again, which would otherwise show the machine offline.
    await announceNewBot();
    await load();
    if (userId) await refreshAfterCreate(userId);
  };

  const afterDelete = (botId: string) => {
    const remaining = groups.map((g) => ({ ...g, bots: g.bots.filter((b) => b.bot_id !== botId) }));
    setSelected((s) => (s?.bot_id === botId ? null : s));
    if (remaining.some((g) => g.bots.length > 0)) {
      setGroups(remaining);
      void load();
    } else {
      setGroups([]);
    }
    // Also after the last bot: "bot_ids" and "bot-identity" must not keep the deleted bot and its token.
    if (userId) void refreshBotIds(userId);
  };

  return (
    <div data-testid="bot-manager">
      <PageHeading className="mb-4" title="我的机器人" subtitle="管理和配置你的AI助手，你可以任选一种方式来创建你的机器人。" />
      <div className="mb-6 flex gap-3">
        <button
          type="button"
          title="如果你并不熟悉openclaw的操作，推荐选择模板方式，帮你一键搞定各种设置，创建你需要的机器人。"
          className="flex items-center gap-2 rounded bg-[#5865F2] px-4 py-2 text-sm text-white hover:bg-[#4752C4]"
          onClick={() => setDialog("template")}
        >
          <LayoutTemplate className="h-4 w-4" />
          模板创建机器人
        </button>
        <button
          type="button"
          title="如果你熟悉openclaw的操作，也不介意多几个步骤，可以选择自主创建，自己设置机器人的各项内容。"
          className="flex items-center gap-2 rounded bg-[#404249] px-4 py-2 text-sm text-white hover:bg-[#4E5058]"
          onClick={() => setDialog("manual")}
        >
          <Wrench className="h-4 w-4" />
          自主创建机器人
        </button>
      </div>
      {groups.length === 0 ? (
        <div className="flex flex-col items-center py-12 text-gray-400">
          <Bot className="mb-3 h-12 w-12" />
          <p className="text-base text-gray-300">还没有机器人</p>
          <p className="text-sm">点击上方按钮创建你的第一个AI助手</p>
        </div>
      ) : (
        // Two device cards to a row, one where half the row is narrower than a card's three bot columns need.
        <div className="grid grid-cols-[repeat(auto-fill,minmax(max(16rem,calc((100%_-_1rem)/2)),1fr))] gap-4">
          {groups.map((g) => (
            <DeviceGroupCard
              key={`${g.deviceId}-${g.deviceName}`}
              group={g}
              onSelect={setSelected}
              onMenu={(e, b) => {
                e.preventDefault();
                setMenu({ x: e.clientX, y: e.clientY, bot: b, isCurrent: g.isCurrent });
              }}
            />
          ))}
        </div>
      )}
      {selected && (
        <BotDetailPanel
          key={selected.bot_id}
          bot={selected}
          userId={userId}
          machineHash={machineHash}
          canResetToken={(botDevice(selected.bot_id) ?? machineHash) === machineHash}
          onClose={() => setSelected(null)}
          onChanged={replaceBot}
          onDeleted={afterDelete}
          onSaved={() => void load()}
          onTokenReset={() => userId && void refreshBotIds(userId)}
          AvatarPicker={AvatarPicker}
        />
      )}
      {menu && (
        <BotContextMenu
          x={menu.x}
          y={menu.y}
          bot={menu.bot}
          isCurrent={menu.isCurrent}
          userId={userId}
          onClose={() => {
            setMenu(null);
            void load();
          }}
        />
      )}
      <CreateBotFromTemplateDialog
        isOpen={dialog === "template"}
        onClose={() => setDialog(null)}
        onSuccess={() => void afterCreate()}
        userId={userId}
        machineHash={machineHash}
        deviceName={deviceName}
      />
      <CreateBotDialog
        isOpen={dialog === "manual"}
        onClose={() => setDialog(null)}
        onSuccess={() => void afterCreate()}
        userId={userId}
        machineHash={machineHash}
        deviceName={deviceName}
      />
    </div>
  );
}

interface DeviceGroupCardProps {
  group: DeviceGroup;
  onSelect: (bot: WireBot) => void;
  onMenu: (e: MouseEvent, bot: WireBot) => void;
}

/** One machine of the user's: its name and presence, and its bots, newest first. */
function DeviceGroupCard({ group, onSelect, onMenu }: DeviceGroupCardProps) {
  return (
    <section data-testid="device-group" className="rounded-lg bg-[#2B2D31] p-4">
      <header className="mb-3 flex items-center gap-2 text-sm">
        <span className="min-w-0 truncate font-semibold text-white">{group.deviceName}</span>
        <span className={`shrink-0 whitespace-nowrap ${group.machineStatus === "online" ? "text-green-400" : "text-gray-500"}`}>
          {group.machineStatus === "online" ? "● 在线" : "○ 离线"}
        </span>
        <span className="ml-auto shrink-0 whitespace-nowrap text-gray-400">{`${group.bots.length} 个`}</span>
      </header>
      {group.bots.length === 0 ? (
        <p className="text-sm text-gray-500">暂无机器人</p>
      ) : (
        <div className="grid grid-cols-3 gap-3">
          {newestFirst(group.bots).map((b) => (
            <button
              key={b.bot_id}
              type="button"
              data-testid="bot-card"
              className="flex flex-col items-center rounded p-2 hover:bg-[#35373C]"
              onClick={() => onSelect(b)}
              onContextMenu={(e) => onMenu(e, b)}
            >
              <span className="flex h-12 w-12 items-center justify-center overflow-hidden rounded-full bg-[#5865F2] text-lg text-white">
                {b.avatar_url ? <img src={resolveMediaUrl(b.avatar_url)} alt="" className="h-full w-full object-cover" /> : initialOf(b.name, "B")}
              </span>
              <span className="mt-1 w-full truncate text-center text-xs text-gray-200">{b.name || "未命名"}</span>
            </button>
          ))}
        </div>
      )}
    </section>
  );
}

// "登录设备管理": a card per login device (this one marked), its information, its menu and the
// confirmation that signs another device out.
import { Trash2 } from "lucide-react";
import { useState, type MouseEvent } from "react";
import { ContextMenu, ContextMenuItem, ContextMenuSeparator, DialogActions, ModalLayer } from "../../../kit";
import { confirmRemoveSession, removeSession } from "../profileActions";
import { DeviceInfoDialog } from "./DeviceInfoDialog";
import { DeviceIcon, PresenceDot } from "./deviceParts";
import { brandAndModel, deviceName, isCurrentDevice, type LoginSession } from "./devices";

export interface AccountDevicesProps {
  userId?: string;
  sessions: LoginSession[];
  machineHash?: string;
  /** Loads the page again after a device went. */
  reload: () => void;
}

export function AccountDevices({ userId, sessions, machineHash, reload }: AccountDevicesProps) {
  const [infoDevice, setInfoDevice] = useState<LoginSession | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; session: LoginSession } | null>(null);
  const [removal, setRemoval] = useState<{ deviceName: string; sessionId: string } | null>(null);
  const isCurrent = (s: LoginSession) => isCurrentDevice(s, machineHash);

  const askRemoval = (s: LoginSession) => {
    if (!isCurrent(s)) setRemoval({ deviceName: deviceName(s), sessionId: s.id });
  };
  const removeConfirmed = async () => {
    if (!userId || !removal) return;
    const gone = await removeSession(userId, removal.sessionId);
    setRemoval(null);
    if (!gone) return;
    setInfoDevice(null);
    reload();
  };
  const removeFromMenu = async (s: LoginSession) => {
    setMenu(null);
    if (userId && !isCurrent(s) && (await confirmRemoveSession(userId, s))) reload();
  };

  return (
    <section>
      <h3 className="mb-2 text-xs font-semibold uppercase text-gray-300">登录设备管理</h3>
      {sessions.length === 0 ? (
        <p className="text-sm text-gray-400">暂无登录设备</p>
      ) : (
        <div className="grid grid-cols-3 gap-3" data-testid="device-grid">
          {sessions.map((s) => (
            <DeviceCard
              key={s.id}
              session={s}
              current={isCurrent(s)}
              onOpen={() => setInfoDevice(s)}
              onMenu={(e) => {
                e.preventDefault();
                setMenu({ x: e.clientX, y: e.clientY, session: s });
              }}
              onRemove={() => askRemoval(s)}
            />
          ))}
        </div>
      )}

      {infoDevice && (
        <DeviceInfoDialog
          session={infoDevice}
          current={isCurrent(infoDevice)}
          onClose={() => setInfoDevice(null)}
          onRemove={() => askRemoval(infoDevice)}
        />
      )}
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <ContextMenuItem
            onClick={() => {
              setInfoDevice(menu.session);
              setMenu(null);
            }}
          >
            设备信息
          </ContextMenuItem>
          {!isCurrent(menu.session) && <ContextMenuSeparator />}
          {!isCurrent(menu.session) && (
            <ContextMenuItem danger onClick={() => void removeFromMenu(menu.session)}>
              删除设备
            </ContextMenuItem>
          )}
        </ContextMenu>
      )}
      {removal && (
        <ModalLayer layer="menu" className="" testId="device-removal" backdropTestId="device-removal-backdrop" onBackdrop={() => setRemoval(null)}>
          <div role="dialog" aria-modal="true" className="relative w-[400px] rounded-xl bg-white p-6 shadow-2xl">
            <h3 className="text-base font-semibold text-gray-900">确认退出设备</h3>
            <p className="mt-2 text-sm text-gray-600">{`确定要退出设备「${removal.deviceName}」的登录吗？ 该设备将无法再接收消息和访问你的账户。`}</p>
            <DialogActions
              className="mt-6"
              onCancel={() => setRemoval(null)}
              onConfirm={() => void removeConfirmed()}
              confirmText="退出设备"
              danger
            />
          </div>
        </ModalLayer>
      )}
    </section>
  );
}

interface DeviceCardProps {
  session: LoginSession;
  current: boolean;
  onOpen: () => void;
  onMenu: (e: MouseEvent) => void;
  onRemove: () => void;
}

function DeviceCard({ session: s, current, onOpen, onMenu, onRemove }: DeviceCardProps) {
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="device-card"
      data-current={current ? "true" : "false"}
      className={`group relative cursor-pointer rounded-lg p-3 ${current ? "bg-[#5865F2]/20 ring-1 ring-[#5865F2]" : "bg-[#2B2D31] hover:bg-[#35373C]"}`}
      onClick={onOpen}
      onKeyDown={(e) => e.key === "Enter" && onOpen()}
      onContextMenu={onMenu}
    >
      <div className="mb-2 flex items-center gap-2">
        <span className="relative">
          <DeviceIcon session={s} className="h-6 w-6 text-gray-300" />
          <PresenceDot online={s.online} className="absolute -bottom-0.5 -right-0.5 h-2.5 w-2.5" />
        </span>
        <span className="truncate text-sm font-medium text-white">{deviceName(s)}</span>
        {current && <span className="shrink-0 rounded bg-[#5865F2] px-1.5 text-[10px] text-white">当前</span>}
      </div>
      <div className={`text-xs ${s.online ? "text-green-400" : "text-gray-400"}`}>{s.online ? "● 在线" : "○ 离线"}</div>
      <div className="truncate text-xs text-gray-400">{brandAndModel(s) || s.os || "未知系统"}</div>
      <button
        type="button"
        aria-label="删除"
        disabled={current}
        title={current ? "无法删除当前设备" : "删除设备"}
        className="absolute right-2 top-2 rounded p-1 text-gray-400 opacity-0 hover:text-red-400 disabled:cursor-not-allowed group-hover:opacity-100 group-hover:disabled:opacity-40"
        onClick={(e) => {
          e.stopPropagation();
          onRemove();
        }}
      >
        <Trash2 className="h-4 w-4" />
      </button>
    </div>
  );
}

// The details of one login device, with its removal (never for this machine).
import { ModalFrame } from "../../../kit";
import { DeviceIcon, PresenceDot } from "./deviceParts";
import { brandAndModel, deviceName, type LoginSession } from "./devices";

export function DeviceInfoDialog({
  session,
  current,
  onClose,
  onRemove,
}: {
  session: LoginSession;
  current: boolean;
  onClose: () => void;
  onRemove: () => void;
}) {
  const rows: [string, string][] = [
    ["设备名称", session.deviceName || session.device],
    ["品牌", session.brand],
    ["型号", session.model],
    ["操作系统", session.os],
    ["在线状态", session.online ? "在线" : "离线"],
    ["IP 地址", session.ip],
    ["最后活跃", session.lastActive],
  ];
  return (
    <ModalFrame isOpen onClose={onClose} title="设备信息" size="sm">
      <div data-testid="device-info-dialog">
        <div className="mb-4 flex items-center gap-3">
          <div className="relative rounded-lg bg-gray-100 p-3">
            <DeviceIcon session={session} className="h-6 w-6 text-gray-600" />
            <PresenceDot online={session.online} className="absolute -bottom-0.5 -right-0.5 h-3 w-3 border-2 border-white" />
          </div>
          <div className="min-w-0">
            <div className="truncate font-medium text-gray-900">{deviceName(session)}</div>
            <div className="text-xs text-gray-500">{brandAndModel(session) || "-"}</div>
            {current && <span className="text-xs text-green-600">● 当前设备</span>}
          </div>
        </div>
        <dl className="space-y-2 text-sm">
          {rows.map(([label, value]) => (
            <div key={label} className="flex justify-between gap-4">
              <dt className="text-gray-500">{label}</dt>
              <dd className="truncate text-gray-900">{value || "-"}</dd>
            </div>
          ))}
        </dl>
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" className="rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700" onClick={onClose}>
            关闭
          </button>
          <button
            type="button"
            disabled={current}
            title={current ? "无法删除当前设备" : "删除此设备的登录"}
            className="rounded-lg bg-rose-600 px-4 py-2 text-sm text-white disabled:cursor-not-allowed disabled:opacity-50"
            onClick={onRemove}
          >
            {current ? "不可删除" : "删除设备"}
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}

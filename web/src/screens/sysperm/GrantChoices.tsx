// The choices of a grant: what the agents may run, for how long, and the four lines to read before.
import { Clock, FolderCog, Key, Network, Package, Server, Terminal, type LucideIcon } from "lucide-react";

interface ScopeOption {
  id: string;
  label: string;
  description: string;
  icon: LucideIcon;
  rose?: boolean;
}

const SCOPES: readonly ScopeOption[] = [
  { id: "apt", label: "安装 / 卸载软件包", description: "apt、apt-get、dpkg", icon: Package },
  { id: "systemctl", label: "系统服务管理", description: "systemctl 启停服务", icon: Server },
  { id: "nmcli", label: "网络配置", description: "nmcli、networksetup", icon: Network },
  { id: "fs", label: "文件系统操作", description: "系统目录 mkdir / chown / chmod / cp / mv", icon: FolderCog },
  { id: "all", label: "其他所有管理员命令", description: "高级选项：机器人可执行任意 sudo 命令", icon: Terminal, rose: true },
];

const DURATIONS = [
  { id: "hour1", label: "1 小时" },
  { id: "day1", label: "1 天" },
  { id: "week1", label: "1 星期" },
  { id: "month1", label: "1 个月" },
  { id: "forever", label: "不过期" },
];

const FOUR_LINES = [
  ["1. 它不是「零风险」。", "开通后机器人能在你授权的范围内直接操作电脑，不用再问你。"],
  ["2. 勾选越多，风险越大。", "只用得到装软件就只勾第一项；用不上「文件系统操作」就别勾。"],
  ["3. 授权会一直有效，除非你撤销。", "到期时间到了会自动收回，也可以随时点「撤销全部授权」。"],
  ["4. 你的桌面也在允许范围内。", "机器人可以往桌面放文件。别双击来路不明的程序。"],
];

/** The kinds of administrator commands to allow, each a checkbox. */
export function ScopeChoice({ selection, onToggle }: { selection: string[]; onToggle: (id: string) => void }) {
  return (
    <section>
      <h3 className="mb-2 flex items-center gap-2 text-sm font-semibold text-white">
        <Key className="h-4 w-4" />
        授权范围
      </h3>
      <div className="space-y-1">
        {SCOPES.map(({ id, label, description, icon: Icon, rose }) => (
          <label key={id} data-scope={id} className="flex cursor-pointer items-center gap-3 rounded-lg bg-[#2B2D31] px-3 py-2 hover:bg-[#35373C]">
            <Icon className={`h-4 w-4 shrink-0 ${rose ? "text-rose-400" : "text-gray-300"}`} />
            <span className="min-w-0 flex-1">
              <span className={`block text-sm ${rose ? "text-rose-400" : "text-gray-100"}`}>{label}</span>
              <span className="block text-xs text-gray-400">{description}</span>
            </span>
            <input
              type="checkbox"
              aria-label={label}
              className="h-4 w-4 accent-indigo-500"
              checked={selection.includes(id)}
              onChange={() => onToggle(id)}
            />
          </label>
        ))}
      </div>
    </section>
  );
}

/** How long the grant lasts; on Windows, what a grant installs. */
export function DurationChoice({ duration, onChoose, windows }: { duration: string; onChoose: (id: string) => void; windows: boolean }) {
  return (
    <section>
      <h3 className="mb-2 flex items-center gap-2 text-sm font-semibold text-white">
        <Clock className="h-4 w-4" />
        免密有效期
      </h3>
      <div className="flex flex-wrap gap-2">
        {DURATIONS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            aria-pressed={duration === id}
            className={`rounded-md px-3 py-1.5 text-sm ${
              duration === id ? "bg-indigo-600 text-white" : "bg-[#2B2D31] text-gray-300 hover:bg-[#35373C]"
            }`}
            onClick={() => onChoose(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <p className="mt-2 text-xs text-gray-400">到期后自动撤销授权，机器人需要重新申请。定时任务独立于客户端运行， 即使不打开乌玛罗也会按时撤销。</p>
      {windows && (
        <p className="mt-1 text-xs text-gray-400">
          Windows 没有 sudo，授权后会安装一个系统权限代理进程（SYSTEM 权限常驻）， 机器人通过 <code className="font-mono">ulmaro-exec 命令</code>{" "}
          调用。
        </p>
      )}
    </section>
  );
}

export function FourLines() {
  return (
    <section className="rounded-lg border border-amber-700/60 bg-amber-950/30 p-4 text-sm">
      <h3 className="mb-2 font-semibold text-amber-300">开通前请先看这四句</h3>
      <ul className="space-y-1 text-gray-300">
        {FOUR_LINES.map(([lead, sentence]) => (
          <li key={lead}>
            <span className="font-semibold text-amber-200">{lead}</span>
            {sentence}
          </li>
        ))}
      </ul>
    </section>
  );
}

import { AlertTriangle, Wrench } from "lucide-react";
import { useEffect, useState } from "react";
import { PageHeading } from "../../kit";
import { confirmRepair, loadSupport, REPAIR_GROUPS, startRepair, type RepairAction, type Support } from "./troubleshootActions";

/** The settings section "troubleshoot": the repair scripts the installation ships, each in a terminal of its own. */
export function TroubleshootPage() {
  // Null until the native side has answered: until then nothing is known to be missing.
  const [support, setSupport] = useState<Support | null>(null);
  const [starting, setStarting] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    let live = true;
    void loadSupport().then((s) => live && setSupport(s));
    return () => {
      live = false;
    };
  }, []);

  const unusable = (id: string) =>
    (support !== null && !support.available) || (support !== null && support.actions.length > 0 && !support.actions.includes(id));

  const mark = (id: string, on: boolean) =>
    setStarting((set) => {
      const next = new Set(set);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const run = async (action: RepairAction) => {
    if (!(await confirmRepair(action))) return;
    mark(action.id, true);
    await startRepair(action.id);
    mark(action.id, false);
  };

  return (
    <div className="space-y-5" data-testid="troubleshoot-page" aria-busy={support === null}>
      <PageHeading icon={<Wrench className="h-5 w-5 text-amber-400" />} title="异常处理" subtitle="连不上 / 报错时，按下面的顺序自助排查" />
      {support?.available === true && !support.terminal ? (
        <div role="alert" className="flex items-center gap-2 rounded-lg border border-amber-600/60 bg-amber-500/10 p-3 text-sm text-amber-300">
          <AlertTriangle className="h-4 w-4 shrink-0" />
          本机没有可用的终端程序，修复脚本无法在终端窗口里运行。请先安装一个终端程序（如 xterm），或按「执行」后的提示在终端里手动运行。
        </div>
      ) : (
        <p className="rounded-lg border border-[#3F4147] bg-[#2B2D31] p-3 text-sm text-gray-300">
          点击「执行」后，会弹出一个新的终端窗口自动修复，请按窗口里的提示操作。
        </p>
      )}
      {support !== null && !support.available && (
        <div role="alert" className="flex items-center gap-2 rounded-lg border border-amber-600/60 bg-amber-500/10 p-3 text-sm text-amber-300">
          <AlertTriangle className="h-4 w-4 shrink-0" />
          未找到修复脚本目录，请先更新到最新版乌玛罗。
        </div>
      )}
      {REPAIR_GROUPS.map((group) => (
        <section key={group.title}>
          <h3 className="mb-2 text-sm font-semibold text-gray-200">{group.title}</h3>
          <ul className="divide-y divide-[#3F4147] rounded-lg border border-[#3F4147] bg-[#2B2D31]">
            {group.actions.map((action) => {
              const busy = starting.has(action.id);
              return (
                <li key={action.id} className="flex items-center justify-between gap-4 px-4 py-3" data-action={action.id}>
                  <div className="min-w-0">
                    <div className={`text-sm font-medium ${action.dangerous ? "text-rose-300" : "text-white"}`}>{action.label}</div>
                    <div className="mt-0.5 text-xs text-gray-400">{action.description}</div>
                  </div>
                  <button
                    type="button"
                    aria-label={`${busy ? "启动中…" : "执行"} ${action.label}`}
                    disabled={unusable(action.id) || busy}
                    className={`shrink-0 rounded-lg px-4 py-1.5 text-sm text-white disabled:opacity-50 ${
                      action.dangerous ? "bg-rose-600 hover:bg-rose-700" : "bg-indigo-600 hover:bg-indigo-700"
                    }`}
                    onClick={() => void run(action)}
                  >
                    {busy ? "启动中…" : "执行"}
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}

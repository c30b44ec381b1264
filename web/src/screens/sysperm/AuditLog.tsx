// "管理员命令记录": folded until opened; the list is read from the system log when first opened and
// forgotten when the grant is revoked.
import { ChevronDown, ChevronRight, History, Loader2 } from "lucide-react";
import { useState } from "react";
import type { AuditEntry } from "../../native";
import { loadAudit } from "./syspermActions";

export function AuditLog({ revokes }: { revokes: number }) {
  const [auditOpen, setAuditOpen] = useState(false);
  const [auditRows, setAuditRows] = useState<AuditEntry[] | null>(null);
  const [auditLoading, setAuditLoading] = useState(false);
  const [seenRevokes, setSeenRevokes] = useState(revokes);
  if (revokes !== seenRevokes) {
    setSeenRevokes(revokes);
    setAuditRows(null);
  }

  const load = async () => {
    setAuditLoading(true);
    setAuditRows(await loadAudit());
    setAuditLoading(false);
  };
  const toggleAudit = () => {
    const open = !auditOpen;
    setAuditOpen(open);
    if (open && auditRows === null) void load();
  };

  return (
    <section className="rounded-lg bg-[#2B2D31]">
      <button type="button" className="flex w-full items-center gap-2 px-4 py-3 text-left" onClick={toggleAudit}>
        <History className="h-4 w-4 text-gray-300" />
        <span className="flex-1">
          <span className="block text-sm font-semibold text-white">管理员命令记录</span>
          <span className="block text-xs text-gray-400">查看机器人执行过的管理员命令（来自系统日志）</span>
        </span>
        {auditOpen ? <ChevronDown className="h-4 w-4" /> : <ChevronRight className="h-4 w-4" />}
      </button>
      {auditOpen && (
        <div className="border-t border-[#3F4147] px-4 py-3" data-testid="sysperm-audit">
          {auditLoading ? (
            <div className="flex items-center gap-2 text-sm text-gray-400">
              <Loader2 className="h-4 w-4 animate-spin" />
              正在读取系统日志…
            </div>
          ) : auditRows && auditRows.length > 0 ? (
            <ul className="max-h-72 space-y-1 overflow-y-auto">
              {auditRows.map((row, i) => (
                <li
                  key={i}
                  data-kind={row.kind}
                  className={`rounded px-2 py-1 text-xs ${row.kind === "grant" || row.kind === "revoke" ? "bg-emerald-950/40" : "bg-[#313338]"}`}
                >
                  <div className="flex items-center gap-2">
                    <span className="text-gray-500">{row.time}</span>
                    {row.kind === "grant" && <span className="rounded bg-emerald-700 px-1 text-white">授权</span>}
                    {row.kind === "revoke" && <span className="rounded bg-red-700 px-1 text-white">撤销</span>}
                  </div>
                  <div className="break-all text-gray-200">{row.command}</div>
                </li>
              ))}
            </ul>
          ) : (
            <div className="flex items-center gap-2 text-sm text-gray-400">
              暂无记录
              <button type="button" className="text-indigo-400 hover:underline" onClick={() => void load()}>
                刷新
              </button>
            </div>
          )}
        </div>
      )}
    </section>
  );
}

// Saves the transcript of a channel or a conversation as a text file where the user says.
import { CheckCircle2 } from "lucide-react";
import { useState } from "react";
import { DialogActions, ModalFrame } from "../../kit";
import { defaultExportPath } from "./directMessageActions";
import { exportFailureText, exportTranscript } from "./messagesActions";

export interface ExportChatDialogProps {
  channelId: string;
  channelName: string;
  onClose: () => void;
}

export function ExportChatDialog({ channelId, channelName, onClose }: ExportChatDialogProps) {
  const [path, setPath] = useState(() => defaultExportPath(channelName, new Date()));
  const [exporting, setExporting] = useState(false);
  const [status, setStatus] = useState("");
  const [done, setDone] = useState<{ path: string; lines: number } | null>(null);
  const [error, setError] = useState("");

  const run = async () => {
    setExporting(true);
    setError("");
    setStatus("正在从服务器获取聊天记录...");
    try {
      setDone(await exportTranscript(channelId, path, () => setStatus("正在保存...")));
    } catch (e) {
      setError(exportFailureText(e));
    } finally {
      setExporting(false);
      setStatus("");
    }
  };

  return (
    <ModalFrame isOpen onClose={onClose} title="导出聊天记录" testId="export-chat-dialog" closable={!exporting} backdropCloses={done !== null}>
      <div className="flex flex-col gap-3">
        {done ? (
          <>
            <div
              className="flex items-start gap-2 rounded-lg border border-green-200 bg-green-50 px-3 py-2 text-sm text-green-700"
              data-testid="export-done"
            >
              <CheckCircle2 className="mt-0.5 h-4 w-4 shrink-0" />
              <span className="break-all">{`已保存到 ${done.path}（${done.lines} 行）`}</span>
            </div>
            <div className="flex justify-end">
              <button type="button" className="rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white hover:bg-indigo-700" onClick={onClose}>
                完成
              </button>
            </div>
          </>
        ) : (
          <>
            <label className="flex flex-col gap-1 text-sm text-gray-700">
              保存路径
              <input
                className="rounded-lg border border-gray-200 px-3 py-2 font-mono text-sm outline-none focus:border-indigo-500"
                placeholder="~/Desktop/聊天记录.txt"
                value={path}
                disabled={exporting}
                onChange={(e) => setPath(e.target.value)}
              />
            </label>
            <p className="truncate text-xs text-gray-500">频道: {channelName}</p>
            {status && <p className="text-sm text-gray-500">{status}</p>}
            {error && <div className="break-all rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-600">{error}</div>}
            <DialogActions
              className=""
              onCancel={onClose}
              cancelDisabled={exporting}
              onConfirm={() => void run()}
              confirmDisabled={exporting || !path.trim()}
              confirmText={exporting ? "导出中..." : "确认导出"}
            />
          </>
        )}
      </div>
    </ModalFrame>
  );
}

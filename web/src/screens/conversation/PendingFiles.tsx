// The strip of files waiting to be sent with the next message.
import { File as FileIcon, Loader2, X } from "lucide-react";
import { type PendingFile, useAppStore } from "../../store";
import { formatFileSize, shortFileName } from "./composerModel";

function FileTile({ file, channelId }: { file: PendingFile; channelId: string }) {
  const tip = file.status === "failed" ? `上传失败：${file.error || "未知错误"}` : `${file.displayName} (${formatFileSize(file.file.size)})`;
  return (
    <div
      data-testid="pending-file"
      title={tip}
      className={`relative flex h-[72px] w-[72px] shrink-0 flex-col items-center justify-center overflow-hidden rounded-lg bg-[#1E1F22] ${
        file.status === "failed" ? "border-2 border-red-500" : ""
      } ${file.status === "uploading" ? "opacity-60" : ""}`}
    >
      {file.isImage && file.previewUrl ? (
        <img src={file.previewUrl} alt="" className="h-full w-full object-cover" />
      ) : (
        <>
          <FileIcon className="h-6 w-6 text-gray-400" />
          <span className="mt-1 px-1 text-[10px] text-gray-300">{shortFileName(file.displayName)}</span>
        </>
      )}
      {file.status === "uploading" && <Loader2 className="absolute h-5 w-5 animate-spin text-white" />}
      {file.status === "failed" && <span className="absolute bottom-0 w-full bg-red-600 text-center text-[10px] text-white">上传失败</span>}
      <button
        type="button"
        title="移除"
        className="absolute top-0.5 right-0.5 rounded-full bg-black/60 p-0.5 text-white"
        onClick={() => useAppStore.getState().removePendingFile(channelId, file.id)}
      >
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}

export function PendingFilesStrip({ files, channelId }: { files: PendingFile[]; channelId: string }) {
  if (files.length === 0) return null;
  return (
    <div className="mb-1 flex gap-2 overflow-x-auto rounded-lg bg-[#2B2D31] p-2" data-testid="pending-files">
      {files.map((f) => (
        <FileTile key={f.id} file={f} channelId={channelId} />
      ))}
    </div>
  );
}

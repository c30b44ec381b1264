// A full-window view of one image, with retry and download.
import { Download, Loader2, X } from "lucide-react";
import { useEffect, useState } from "react";
import { LAYER } from "../../kit";

export interface ImagePreviewProps {
  isOpen: boolean;
  imageUrl: string;
  imageName?: string;
  onClose: () => void;
}

type LoadState = "loading" | "loaded" | "error";
type DownloadState = "idle" | "triggered" | "done";

export function ImagePreview({ isOpen, imageUrl, imageName, onClose }: ImagePreviewProps) {
  const [load, setLoad] = useState<LoadState>("loading");
  const [download, setDownload] = useState<DownloadState>("idle");
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (isOpen) setLoad("loading");
  }, [isOpen, imageUrl]);

  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    document.addEventListener("keydown", onKey);
    return () => {
      document.body.style.overflow = overflow;
      document.removeEventListener("keydown", onKey);
    };
  }, [isOpen, onClose]);

  useEffect(() => {
    if (download === "idle") return;
    const next = download === "triggered" ? setTimeout(() => setDownload("done"), 800) : setTimeout(() => setDownload("idle"), 2200);
    return () => clearTimeout(next);
  }, [download]);

  if (!isOpen) return null;

  const startDownload = () => {
    const a = document.createElement("a");
    a.href = imageUrl;
    a.download = imageName || "";
    a.target = "_blank";
    a.rel = "noreferrer noopener";
    document.body.appendChild(a);
    a.click();
    a.remove();
    setDownload("triggered");
  };

  return (
    <div data-testid="image-preview" className={`fixed inset-0 ${LAYER.dialog} flex items-center justify-center bg-black/90`} onClick={onClose}>
      <button type="button" title="关闭 (ESC)" className="absolute top-4 right-4 rounded-full p-2 text-white hover:bg-white/10" onClick={onClose}>
        <X className="h-6 w-6" />
      </button>
      <div className="flex flex-col items-center gap-3" onClick={(e) => e.stopPropagation()}>
        {load === "loading" && (
          <div className="flex flex-col items-center gap-2 text-gray-300">
            <Loader2 className="h-8 w-8 animate-spin" />
            <span>加载中...</span>
          </div>
        )}
        {load === "error" ? (
          <div className="flex flex-col items-center gap-2 text-gray-300">
            <span>图片加载失败</span>
            <button
              type="button"
              className="rounded bg-white/10 px-3 py-1 hover:bg-white/20"
              onClick={() => {
                setLoad("loading");
                setAttempt((n) => n + 1);
              }}
            >
              点击重试
            </button>
          </div>
        ) : (
          <img
            key={attempt}
            src={imageUrl}
            alt={imageName || "图片预览"}
            className={`max-h-[80vh] max-w-[90vw] object-contain ${load === "loaded" ? "" : "hidden"}`}
            onLoad={() => setLoad("loaded")}
            onError={() => setLoad("error")}
          />
        )}
        {load === "loaded" && (
          <button
            type="button"
            disabled={download !== "idle"}
            className="flex items-center gap-1 rounded bg-white/10 px-3 py-1 text-white hover:bg-white/20 disabled:opacity-60"
            onClick={startDownload}
          >
            <Download className="h-4 w-4" />
            {download === "idle" ? "下载图片" : download === "triggered" ? "下载中..." : "已触发下载"}
          </button>
        )}
      </div>
    </div>
  );
}

// Files dropped on the window become pending files of the open conversation. Inside the window the
// shell reports drops as one event carrying local paths, which are read through `read_file_base64`; a
// page without that event uses the page's own drag-and-drop.
import { useEffect } from "react";
import { mimeTypeForName } from "../../api";
import { base64ToBytes, commands, hasBridge, listen } from "../../native";
import { addComposerFiles } from "./composerModel";

/** The shell's drag-and-drop event: {type: "enter" | "over" | "leave" | "drop", paths}. */
export const FILE_DROP_EVENT = "window:file-drop";
export const REPEAT_DROP_MS = 800;

export interface FileDropPayload {
  type: "enter" | "over" | "leave" | "drop";
  paths?: string[];
}

/** Remembers recent drops so that a drop the shell reports twice adds its files once. */
export function dropDeduper(windowMs = REPEAT_DROP_MS, now: () => number = Date.now) {
  const seen = new Map<string, number>();
  return (paths: string[]): boolean => {
    const t = now();
    for (const [k, at] of seen) if (t - at >= windowMs) seen.delete(k);
    const key = JSON.stringify([...paths].sort());
    if (seen.has(key)) return false;
    seen.set(key, t);
    return true;
  };
}

async function readDropped(paths: string[]): Promise<File[]> {
  const files: File[] = [];
  for (const path of paths) {
    const cut = path.lastIndexOf("/");
    const name = path.slice(cut + 1) || "file";
    try {
      const data = await commands.readFileBase64(path);
      files.push(new File([base64ToBytes(data)], name, { type: mimeTypeForName(name) }));
    } catch (e) {
      console.error("[DnD] read_file_base64 失败", path, e);
    }
  }
  return files;
}

const carriesFiles = (e: DragEvent) => {
  const types = Array.from(e.dataTransfer?.types ?? []);
  return types.includes("Files") || types.includes("text/uri-list");
};

/** Attaches the drop handling for the open conversation; `setHighlight` drives the editor's ring. */
export function useFileDrops(channelId: string | null, setHighlight: (on: boolean) => void): void {
  useEffect(() => {
    if (!channelId) return;
    const fresh = dropDeduper();
    let stopped = false;
    let unlisten: (() => void) | null = null;
    const native = hasBridge();

    // The page never navigates to a dropped file, whoever handles the drop.
    const onWindowOver = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
      if (!native) setHighlight(true);
    };
    const onWindowLeave = (e: DragEvent) => {
      if (!native && e.relatedTarget === null) setHighlight(false);
    };
    const onWindowDrop = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (native) return;
      setHighlight(false);
      const files = Array.from(e.dataTransfer?.files ?? []);
      if (files.length > 0) addComposerFiles(files);
    };

    if (native) {
      void listen<FileDropPayload>(FILE_DROP_EVENT, (p) => {
        if (!p || typeof p !== "object") return;
        if (p.type === "enter" || p.type === "over") setHighlight(true);
        else if (p.type === "leave") setHighlight(false);
        else if (p.type === "drop") {
          setHighlight(false);
          const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string" && x !== "") : [];
          if (paths.length === 0 || !fresh(paths)) return;
          void readDropped(paths).then((files) => {
            if (!stopped && files.length > 0) addComposerFiles(files);
          });
        }
      }).then((fn) => {
        if (stopped) fn();
        else unlisten = fn;
      });
    }
    window.addEventListener("dragenter", onWindowOver);
    window.addEventListener("dragover", onWindowOver);
    window.addEventListener("dragleave", onWindowLeave);
    window.addEventListener("drop", onWindowDrop);
    return () => {
      stopped = true;
      unlisten?.();
      window.removeEventListener("dragenter", onWindowOver);
      window.removeEventListener("dragover", onWindowOver);
      window.removeEventListener("dragleave", onWindowLeave);
      window.removeEventListener("drop", onWindowDrop);
      setHighlight(false);
    };
  }, [channelId, setHighlight]);
}

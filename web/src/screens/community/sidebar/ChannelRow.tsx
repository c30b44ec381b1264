import { GripVertical, Hash, Settings } from "lucide-react";
import type { DragEvent, MouseEvent } from "react";

export interface ChannelRowProps {
  channel: { id: string; name: string };
  isActive: boolean;
  isDragOver: boolean;
  unreadCount: number;
  onClick: () => void;
  onContextMenu: (e: MouseEvent) => void;
  onSettings: () => void;
  onDragStart: (e: DragEvent) => void;
  onDragOver: (e: DragEvent) => void;
  onDragLeave: () => void;
  onDrop: (e: DragEvent) => void;
}

export function ChannelRow(p: ChannelRowProps) {
  const look = p.isActive
    ? "bg-[#404249] text-white"
    : p.unreadCount > 0
      ? "text-white hover:bg-[#35373C]"
      : "text-[#B5BAC1] hover:bg-[#35373C] hover:text-[#DBDEE1]";
  return (
    <div
      role="button"
      tabIndex={0}
      draggable
      data-testid={`channel-row-${p.channel.id}`}
      aria-current={p.isActive ? "true" : undefined}
      className={`group flex h-8 cursor-pointer items-center gap-1 rounded px-1.5 text-[15px] ${look} ${
        p.isDragOver ? "ring-1 ring-indigo-400" : ""
      }`}
      onClick={p.onClick}
      onKeyDown={(e) => {
        if (e.key === "Enter") p.onClick();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        p.onContextMenu(e);
      }}
      onDragStart={p.onDragStart}
      onDragOver={p.onDragOver}
      onDragLeave={p.onDragLeave}
      onDrop={p.onDrop}
    >
      <GripVertical className="h-3.5 w-3.5 shrink-0 text-[#4E5058] opacity-0 group-hover:opacity-100" />
      <Hash className="h-4 w-4 shrink-0 text-[#80848E]" />
      <span className="min-w-0 flex-1 truncate">{p.channel.name}</span>
      <button
        type="button"
        title="频道设置"
        className="shrink-0 rounded p-0.5 text-[#B5BAC1] opacity-0 hover:text-white group-hover:opacity-100"
        onClick={(e) => {
          e.stopPropagation();
          p.onSettings();
        }}
      >
        <Settings className="h-3.5 w-3.5" />
      </button>
      {p.unreadCount > 0 && (
        <span className="min-w-[18px] shrink-0 rounded-full bg-rose-500 px-1.5 text-center text-xs font-semibold leading-[18px] text-white">
          {p.unreadCount}
        </span>
      )}
    </div>
  );
}

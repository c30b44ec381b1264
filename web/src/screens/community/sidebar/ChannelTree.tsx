// The open community's channel tree: categories that fold, channels that open on a click and move by
// dragging, each with its menu and settings button.
import { ChevronDown, ChevronRight, Settings } from "lucide-react";
import { useState, type DragEvent, type MouseEvent } from "react";
import { type Community, useAppStore } from "../../../store";
import { ChannelRow } from "./ChannelRow";
import { dropChannel, openChannel } from "./sidebarActions";
import { flattenTree } from "./tree";

export interface ChannelTreeProps {
  current: Community | undefined;
  onMenu: (e: MouseEvent, id: string, type: "category" | "channel") => void;
  onSettings: (id: string, name: string) => void;
}

export function ChannelTree({ current, onMenu, onSettings }: ChannelTreeProps) {
  const viewMode = useAppStore((s) => s.viewMode);
  const collapsed = useAppStore((s) => s.collapsedCategories);
  const unread = useAppStore((s) => s.channelUnreadCounts);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const [dragChannel, setDragChannel] = useState<string | null>(null);
  const [overChannel, setOverChannel] = useState<string | null>(null);

  const drop = (targetId: string) => {
    const dragged = dragChannel;
    setDragChannel(null);
    setOverChannel(null);
    if (dragged && current) dropChannel(current, dragged, targetId);
  };

  const rowProps = (id: string, channelName: string) => ({
    channel: { id, name: channelName },
    isActive: currentChannelId === id,
    isDragOver: overChannel === id,
    unreadCount: unread[id] ?? 0,
    onClick: () => void openChannel(id),
    onContextMenu: (e: MouseEvent) => onMenu(e, id, "channel"),
    onSettings: () => onSettings(id, channelName),
    onDragStart: (e: DragEvent) => {
      e.dataTransfer.effectAllowed = "move";
      e.dataTransfer.setData("text/plain", id);
      setDragChannel(id);
    },
    onDragOver: (e: DragEvent) => {
      e.preventDefault();
      setOverChannel(id);
    },
    onDragLeave: () => setOverChannel((o) => (o === id ? null : o)),
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      drop(id);
    },
  });

  const entries = viewMode === "channels" && current ? flattenTree(current) : [];
  return entries.map((entry, i) => {
    const { id, name: label } = entry.channel;
    if (entry.type === "category") {
      const closed = collapsed.includes(id);
      return (
        <div key={`cat-${id}`} className={i > 0 ? "mt-3 border-t border-[#3F4147] pt-3" : ""}>
          <div
            role="button"
            tabIndex={0}
            data-testid={`category-row-${id}`}
            className="group flex h-6 cursor-pointer items-center gap-1 px-0.5 text-xs font-semibold uppercase tracking-wide text-[#949BA4] hover:text-[#DBDEE1]"
            onClick={() => useAppStore.getState().toggleCategoryCollapse(id)}
            onContextMenu={(e) => onMenu(e, id, "category")}
          >
            {closed ? <ChevronRight className="h-3 w-3" /> : <ChevronDown className="h-3 w-3" />}
            <span className="min-w-0 flex-1 truncate">{label}</span>
            <button
              type="button"
              title="分类设置"
              className="opacity-0 group-hover:opacity-100"
              onClick={(e) => {
                e.stopPropagation();
                onSettings(id, label);
              }}
            >
              <Settings className="h-3.5 w-3.5" />
            </button>
          </div>
        </div>
      );
    }
    if (entry.parentCategory && collapsed.includes(entry.parentCategory)) return null;
    return (
      <div key={id} className="mt-0.5">
        <ChannelRow {...rowProps(id, label)} />
      </div>
    );
  });
}

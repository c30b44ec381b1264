// The rail of communities at the far left: one round icon per community in stored order (dragged to
// reorder), the open one marked, and the button that creates or joins one.
import { Plus } from "lucide-react";
import { useRef, useState, type MouseEvent } from "react";
import { initialOf } from "../../../shared";
import { type Community, useAppStore } from "../../../store";
import { reorderServers } from "./sidebarActions";
import { mediaSrc } from "../../../native";

function CommunityIcon({ community, size = "h-12 w-12" }: { community: Community; size?: string }) {
  const src = mediaSrc(community.icon);
  return src ? (
    <img src={src} alt="" className={`${size} rounded-[inherit] object-cover`} />
  ) : (
    <span className="text-lg font-semibold">{initialOf(community.name, "S")}</span>
  );
}

export interface CommunityRailProps {
  onMenu: (e: MouseEvent, community: Community) => void;
  onAdd: () => void;
}

export function CommunityRail({ onMenu, onAdd }: CommunityRailProps) {
  const servers = useAppStore((s) => s.servers);
  const currentServerId = useAppStore((s) => s.currentServerId);
  const [dragServer, setDragServer] = useState<string | null>(null);
  const [overServer, setOverServer] = useState<string | null>(null);
  // The drop may land after dragend; the ref keeps what both need without waiting for a render.
  const serverDrag = useRef<{ dragged: string | null; target: string | null }>({ dragged: null, target: null });

  const finish = (dragged: string | null, target: string | null) => {
    serverDrag.current = { dragged: null, target: null };
    setDragServer(null);
    setOverServer(null);
    reorderServers(dragged, target);
  };

  return (
    <div className="flex w-[72px] shrink-0 flex-col items-center gap-2 overflow-y-auto bg-[#1E1F22] py-3" data-testid="community-rail">
      {servers.map((c) => {
        const active = c.id === currentServerId;
        return (
          <div key={c.id} className="relative flex w-full justify-center">
            {/* The open community's marker, as a new user reads it: a bar at the rail's edge. */}
            <span className={`absolute left-0 top-1/2 w-1 -translate-y-1/2 rounded-r bg-white ${active ? "h-10" : "h-0"}`} />
            <button
              type="button"
              draggable
              title={c.name}
              aria-label={c.name}
              aria-pressed={active}
              data-testid={`rail-${c.id}`}
              className={`flex h-12 w-12 shrink-0 items-center justify-center overflow-hidden transition-all ${
                active ? "rounded-2xl bg-indigo-500 text-white" : "rounded-3xl bg-[#313338] text-[#DBDEE1] hover:rounded-2xl hover:bg-indigo-500"
              } ${overServer === c.id ? "ring-2 ring-white" : ""}`}
              onClick={() => useAppStore.getState().setCurrentServer(c.id)}
              onContextMenu={(e) => onMenu(e, c)}
              onDragStart={(e) => {
                e.dataTransfer.effectAllowed = "move";
                e.dataTransfer.setData("text/plain", c.id);
                serverDrag.current = { dragged: c.id, target: null };
                setDragServer(c.id);
              }}
              onDragOver={(e) => {
                e.preventDefault();
                if (!serverDrag.current.dragged) return;
                serverDrag.current.target = c.id;
                setOverServer(c.id);
              }}
              onDragLeave={() => setOverServer((o) => (o === c.id ? null : o))}
              onDrop={(e) => {
                e.preventDefault();
                finish(serverDrag.current.dragged ?? dragServer, c.id);
              }}
              onDragEnd={() => finish(serverDrag.current.dragged, serverDrag.current.target)}
            >
              <CommunityIcon community={c} />
            </button>
          </div>
        );
      })}
      <button
        type="button"
        title="社区·团队"
        className="flex h-12 w-12 shrink-0 items-center justify-center rounded-3xl bg-[#313338] text-green-500 hover:rounded-2xl hover:bg-green-600 hover:text-white"
        onClick={onAdd}
      >
        <Plus className="h-6 w-6" />
      </button>
    </div>
  );
}

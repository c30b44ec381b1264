// The bar under the side column: the community and messages views, and the user's own avatar with its
// status dot (a click opens the settings, a right-click the user's menu).
import { MessageSquare, Users } from "lucide-react";
import type { MouseEvent } from "react";
import { initialColour, initialOf, statusColour } from "../../../shared";
import { useAppStore } from "../../../store";
import { showCommunities, toggleMessages } from "./sidebarActions";
import { mediaSrc } from "../../../native";

const viewButton = (active: boolean) =>
  `flex flex-1 items-center justify-center gap-1.5 rounded-md py-1.5 text-sm ${
    active ? "bg-[#404249] text-white" : "text-[#B5BAC1] hover:bg-[#35373C]"
  }`;

export function SidebarBottom({ onUserMenu }: { onUserMenu: (e: MouseEvent) => void }) {
  const dmMode = useAppStore((s) => s.dmMode);
  const settingsOpen = useAppStore((s) => s.userSettingsOpen);
  const user = useAppStore((s) => s.serverUser);
  const userStatus = useAppStore((s) => s.userStatus);

  const avatarSrc = mediaSrc(typeof user?.avatar === "string" ? user.avatar : undefined);
  const avatarLetter = user?.username ? initialOf(String(user.username), "U") : "U";
  const communitiesActive = !dmMode && !settingsOpen;
  const messagesActive = dmMode && !settingsOpen;

  return (
    <div className="flex h-[52px] shrink-0 items-center gap-1 bg-[#232428] px-2" data-testid="sidebar-bottom">
      <button type="button" aria-pressed={communitiesActive} className={viewButton(communitiesActive)} onClick={showCommunities}>
        <Users className="h-4 w-4" />
        群组
      </button>
      <button type="button" aria-pressed={messagesActive} className={viewButton(messagesActive)} onClick={toggleMessages}>
        <MessageSquare className="h-4 w-4" />
        消息
      </button>
      <button
        type="button"
        title="用户设置"
        data-testid="sidebar-user"
        className="relative ml-1 h-8 w-8 shrink-0 rounded-full"
        onClick={() => useAppStore.getState().setUserSettingsOpen(true)}
        onContextMenu={onUserMenu}
      >
        <span
          className="flex h-8 w-8 items-center justify-center overflow-hidden rounded-full text-sm font-semibold text-white"
          style={{ backgroundColor: initialColour(avatarLetter) }}
        >
          {avatarSrc ? <img src={avatarSrc} alt="" className="h-full w-full object-cover" /> : avatarLetter}
        </span>
        <span className={`absolute -bottom-0.5 -right-0.5 h-3 w-3 rounded-full border-2 border-[#232428] ${statusColour(userStatus)}`} />
      </button>
    </div>
  );
}

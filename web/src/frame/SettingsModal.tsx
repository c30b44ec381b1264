import { MessageSquare, Users, X } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { resolveMediaUrl } from "../native";
import { useAppStore } from "../store";
import { firstTopLevelChannel } from "./channels";
import { SETTINGS_SECTIONS } from "./sections";
import { initialColour, initialOf, statusColour } from "../shared";
import { ModalLayer } from "../kit";

export interface SettingsModalProps {
  isOpen: boolean;
  onClose: () => void;
  defaultSection?: string;
  userId?: string;
}

/** The page of a section; a section without one shows its id and a notice. */
function sectionPage(id: string, userId: string | undefined, onClose: () => void): ReactNode {
  const section = SETTINGS_SECTIONS.find((s) => s.id === id);
  if (section) return section.page({ userId, onClose });
  return (
    <div>
      <h2 className="mb-4 text-xl font-semibold text-white">{id}</h2>
      <p className="text-sm text-gray-400">功能开发中...</p>
    </div>
  );
}

/** "群组": back to the community view. */
function openCommunityView(): void {
  const s = useAppStore.getState();
  let target = s.lastCommunityChannelId;
  if (!target) {
    const community = s.servers.find((c) => c.id === s.currentServerId) ?? s.servers[0];
    target = firstTopLevelChannel(community)?.id ?? null;
  }
  // The messages view is left first: while it is still on, the frame gives a community channel opened in it
  // back to the conversation, before the view could change.
  s.setDmMode(false);
  if (target) s.setCurrentChannel(target);
}

/** "消息": to the messages view, remembering the open channel for the way back. */
function openMessagesView(): void {
  const s = useAppStore.getState();
  s.setLastCommunityChannelId(s.currentChannelId);
  const remembered = s.lastDMChannelId && s.dmChannels.some((c) => c.id === s.lastDMChannelId) ? s.lastDMChannelId : null;
  const target = remembered ?? s.dmChannels[0]?.id ?? null;
  if (target) s.setCurrentChannel(target);
  s.setDmMode(true);
}

export function SettingsModal({ isOpen, onClose, defaultSection = "profile", userId }: SettingsModalProps) {
  const [section, setSection] = useState(defaultSection);
  const user = useAppStore((s) => s.serverUser);
  const userStatus = useAppStore((s) => s.userStatus);
  const logout = useAppStore((s) => s.logout);

  useEffect(() => {
    if (isOpen) setSection(defaultSection);
  }, [isOpen, defaultSection]);

  if (!isOpen) return null;

  const avatar = typeof user?.avatar === "string" && user.avatar !== "" ? resolveMediaUrl(user.avatar) : null;
  const name = user?.username ?? user?.name ?? "";
  const initial = initialOf(name, "U");

  return (
    <ModalLayer layer="settings" shade="bg-black/70" className="p-6" testId="settings-modal" backdropTestId="settings-backdrop" onBackdrop={onClose}>
      <div role="dialog" aria-modal="true" className="relative flex h-[85vh] w-full max-w-[64rem] overflow-hidden rounded-lg bg-[#313338] shadow-2xl">
        <aside className="flex w-[14rem] shrink-0 flex-col bg-[#2B2D31] p-3">
          <h2 className="mb-2 px-2 text-xs font-bold uppercase text-gray-400">用户设置</h2>
          <nav className="flex-1 space-y-0.5 overflow-y-auto">
            {SETTINGS_SECTIONS.map(({ id, label, icon: Icon }) => (
              <button
                key={id}
                type="button"
                data-section={id}
                aria-current={section === id ? "page" : undefined}
                className={`flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm ${
                  section === id ? "bg-[#404249] text-white" : "text-gray-400 hover:bg-[#35373C] hover:text-gray-200"
                }`}
                onClick={() => setSection(id)}
              >
                <Icon className="h-4 w-4" />
                {label}
              </button>
            ))}
            <button
              type="button"
              className="mt-2 w-full rounded px-2 py-1.5 text-left text-sm text-red-400 hover:bg-[#35373C]"
              onClick={() => {
                logout();
                onClose();
              }}
            >
              退出登录
            </button>
          </nav>
          <div className="mt-3 flex items-center justify-around border-t border-[#3F4147] pt-3">
            <button
              type="button"
              title="群组"
              aria-label="群组"
              className="flex h-10 w-10 items-center justify-center rounded-full bg-[#313338] text-gray-300 hover:bg-[#5865F2]"
              onClick={() => {
                openCommunityView();
                onClose();
              }}
            >
              <Users className="h-5 w-5" />
            </button>
            <button
              type="button"
              title="消息"
              aria-label="消息"
              className="flex h-10 w-10 items-center justify-center rounded-full bg-[#313338] text-gray-300 hover:bg-[#5865F2]"
              onClick={() => {
                openMessagesView();
                onClose();
              }}
            >
              <MessageSquare className="h-5 w-5" />
            </button>
            <button
              type="button"
              title="个人资料"
              className="relative flex h-10 w-10 items-center justify-center rounded-full bg-[#5865F2] text-white"
              style={avatar ? undefined : { backgroundColor: initialColour(initial) }}
              onClick={() => setSection("profile")}
            >
              {avatar ? <img src={avatar} alt="" className="h-10 w-10 rounded-full object-cover" /> : initial}
              <span
                data-testid="status-dot"
                className={`absolute -bottom-0.5 -right-0.5 h-3.5 w-3.5 rounded-full border-2 border-[#2B2D31] ${statusColour(userStatus)}`}
              />
            </button>
          </div>
        </aside>
        {/* One element per section, so each opens at its top rather than at the last one's scroll position;
            the right padding keeps a page's own top-right buttons clear of the close button. */}
        <main key={section} className="relative flex-1 overflow-y-auto p-8 pr-14 text-gray-200" data-testid="settings-page">
          {sectionPage(section, userId ?? user?.id, onClose)}
        </main>
        <button
          type="button"
          aria-label="关闭"
          className="absolute right-3 top-3 rounded-full p-1 text-gray-400 hover:bg-[#404249] hover:text-white"
          onClick={onClose}
        >
          <X className="h-5 w-5" />
        </button>
      </div>
    </ModalLayer>
  );
}

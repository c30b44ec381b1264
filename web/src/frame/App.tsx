import { Users } from "lucide-react";
import { Fragment, useEffect, useRef, useState } from "react";
import { ConfirmHost, Toaster } from "../kit";
import { ServerSync, useBotPresence, useHeartbeat } from "../realtime";
import { LoginForm, RegisterDialog } from "../screens/signin";
import { GatewayStatusChip } from "../screens/troubleshoot";
import { UpdateDialog, useUpdateChecker } from "../screens/updates";
import { AiSetupWizard } from "../screens/wizard";
import { useAppStore } from "../store";
import { headerTitle, openName } from "./channels";
import { framePart, preloadLaterParts, settingsPart } from "./later";
import { connectGateway, keepConversationInMessagesView, openFirstChannel, runStartup } from "./startup";
import { useSignedInUser } from "./signedInUser";
import { TitleBar } from "./TitleBar";
import { isGroupChatId } from "../shared";

/** The root of the pages: the wizard gate, the frame, the sign-in screens and the global hosts. */
export function App() {
  const [showWizard, setShowWizard] = useState(true);
  const [registerOpen, setRegisterOpen] = useState(false);
  // One automatic update check a few seconds after start; its dialog opens once, and stays closed after.
  const updates = useUpdateChecker(true);
  const [updateOpen, setUpdateOpen] = useState(false);
  const userId = useAppStore((s) => s.serverUser?.id ?? null);
  const signedIn = useAppStore((s) => s.serverUser !== null);
  const settingsOpen = useAppStore((s) => s.userSettingsOpen);
  const settingsSection = useAppStore((s) => s.userSettingsDefaultSection);
  const memberSidebarOpen = useAppStore((s) => s.memberSidebarOpen);
  const dmMode = useAppStore((s) => s.dmMode);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const servers = useAppStore((s) => s.servers);
  const dmChannels = useAppStore((s) => s.dmChannels);
  const groupChannels = useAppStore((s) => s.groupChannels);
  const gatewayRanFor = useRef<boolean | null>(null);
  // The first-start check has decided, and the screen it chose (the wizard or the frame) is in place.
  const [checked, setChecked] = useState(false);
  // The wizard's form has been painted (it stays up until the wizard goes).
  const [wizardUp, setWizardUp] = useState(false);
  // The signed-in frame and the settings dialog come in script chunks of their own: asked for when shown,
  // and loaded in the background once the first screen is up.
  const frame = framePart.use(signedIn && !showWizard);
  const settings = settingsPart.use(settingsOpen && signedIn && !showWizard);

  // Once per page: whether the wizard can go, whether a new version ends the old session, and a first
  // channel to look at.
  useEffect(() => {
    runStartup({ hideWizard: () => setShowWizard(false), checked: () => setChecked(true) });
  }, []);

  useEffect(() => {
    if (updates.updateInfo?.has_update === true) setUpdateOpen(true);
  }, [updates.updateInfo]);

  useSignedInUser(userId);

  // Checked on every change of the store, so no render ever shows a channel in the messages view.
  useEffect(() => {
    keepConversationInMessagesView();
    return useAppStore.subscribe(keepConversationInMessagesView);
  }, []);

  // A new community list with nothing open (after sign-in, or once the open community is gone) opens its
  // first channel.
  useEffect(() => openFirstChannel(), [servers]);

  // Once the first screen is up, the screens it does not draw load in the background: after the frame's
  // first paint here, after the wizard's form there (its waiting screen is no time to compile them).
  useEffect(() => {
    if (checked && !showWizard) preloadLaterParts();
  }, [checked, showWizard]);

  // The gateway token may have changed while the wizard was up, so the link reconnects whenever the wizard
  // is hidden or shown. The first time waits for the first-start check and runs after the screen it chose
  // is committed (for the wizard: once its form is up): connecting starts the gateway (and may migrate its
  // data), work the first screen does not need and would otherwise be drawn behind.
  useEffect(() => {
    if (!checked || (showWizard && !wizardUp) || gatewayRanFor.current === showWizard) return;
    gatewayRanFor.current = showWizard;
    void connectGateway();
  }, [showWizard, checked, wizardUp]);

  // Presence: the user's heartbeat, and this machine's bots with their gateway-event listeners.
  useHeartbeat();
  useBotPresence();

  console.log("[App] WebSocket connected:", ServerSync.getState());

  if (showWizard) {
    return (
      <AiSetupWizard
        onShown={() => {
          setWizardUp(true);
          preloadLaterParts();
        }}
        onComplete={() => {
          console.log("[App] AI Wizard completed, reconnecting Gateway...");
          setShowWizard(false);
        }}
      />
    );
  }

  // Until the frame's chunk is there, the pane's wrappers stand empty, as when nobody is signed in.
  const Slots = frame?.ConversationSlotsProvider ?? Fragment;
  const where = { dmMode, currentChannelId, servers, dmChannels, groupChannels };
  const title = headerTitle(where);
  // Members can be added to a group chat, not to a direct message.
  const isGroupChat = currentChannelId ? isGroupChatId(currentChannelId) : false;
  const addMembers =
    currentChannelId && (!dmMode || isGroupChat)
      ? () => {
          const channelName = openName(where)?.name ?? "";
          useAppStore.getState().setAddMembersModal({ open: true, channelId: currentChannelId, channelName });
        }
      : undefined;

  return (
    <>
      <div className="flex h-full flex-col bg-[#1E1F22] text-gray-100" data-testid="frame" onContextMenu={(e) => e.preventDefault()}>
        <TitleBar />
        <div className="flex min-h-0 flex-1">
          <nav className="w-[312px] shrink-0 bg-[#2B2D31]" data-testid="community-sidebar">
            {signedIn && frame && <frame.FrameSidebar />}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col bg-[#313338]">
            <header className="flex h-12 shrink-0 items-center justify-between border-b border-[#1F2023] px-4">
              <h2 className="truncate text-sm font-semibold text-white" data-testid="header-title">
                {title}
              </h2>
              <div className="flex items-center gap-2">
                <button
                  type="button"
                  title={memberSidebarOpen ? "隐藏成员" : "显示成员"}
                  className="rounded p-1 text-gray-400 hover:text-gray-200 max-[959px]:hidden"
                  onClick={() => useAppStore.getState().toggleMemberSidebar()}
                >
                  <Users className="h-5 w-5" />
                </button>
                {signedIn && frame && <frame.NotificationBell />}
                <GatewayStatusChip />
              </div>
            </header>
            <div className="flex min-h-0 flex-1">
              <div className="flex min-w-0 flex-1 flex-col">
                <Slots>
                  <div className="min-h-0 flex-1" data-testid="message-list">
                    {signedIn && frame && <frame.MessageList />}
                  </div>
                  <div data-testid="composer">{signedIn && frame && <frame.MessageInput />}</div>
                </Slots>
                <div className="h-[11px] shrink-0" />
              </div>
              {/* Hidden, the column still loads the members that the list and the composer read. */}
              {signedIn && frame && !memberSidebarOpen && <frame.MemberList />}
              {/* On a narrow window (an 800 px screen) the member column gives way first, so the
                  conversation keeps its room; it loads its members all the same. */}
              {memberSidebarOpen && (
                <aside
                  className="w-60 shrink-0 bg-[#2B2D31] max-[959px]:hidden"
                  data-testid="member-sidebar"
                  data-can-add-members={!dmMode || isGroupChat ? "true" : "false"}
                >
                  {signedIn && frame && <frame.MemberList onAddMembers={addMembers} />}
                </aside>
              )}
            </div>
          </div>
        </div>
      </div>
      {/* The open flag is kept across restarts, but the dialog belongs to a session: it never stands
          over the sign-in screen. */}
      {settings && (
        <settings.SettingsModal
          isOpen={settingsOpen && signedIn}
          onClose={() => useAppStore.getState().setUserSettingsOpen(false)}
          defaultSection={settingsSection}
        />
      )}
      {!signedIn && !registerOpen && <LoginForm onSwitchToRegister={() => setRegisterOpen(true)} />}
      <RegisterDialog isOpen={registerOpen} onClose={() => setRegisterOpen(false)} onSwitchToLogin={() => setRegisterOpen(false)} />
      {updateOpen && updates.updateInfo && (
        <UpdateDialog
          updateInfo={updates.updateInfo}
          platform={updates.platform}
          onClose={() => setUpdateOpen(false)}
          onUpdated={() => setUpdateOpen(false)}
        />
      )}
      {signedIn && frame && <frame.AddMembersHost />}
      {frame && <frame.SecretInputModal />}
      <Toaster />
      <ConfirmHost />
    </>
  );
}

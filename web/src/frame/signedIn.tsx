// The frame's parts that only a signed-in user sees, in a script chunk of their own (see later.ts): the
// community and messages views, the conversation pane, the member column, the notification bell and the
// dialogs they open.
import type { ReactNode } from "react";
import { AskUserCard, SecretInputModal, WorkingRow } from "../screens/agent_work";
import { CommunityAvatarPicker } from "../screens/avatars";
import { MemberList, Sidebar, type MessagesViewParts } from "../screens/community";
import { ConversationSlotsContext, MessageInput, MessageList, type ConversationSlots } from "../screens/conversation";
import { AddMembersDialog, DMChannelList, ExportChatDialog, loadDirectMessages } from "../screens/messages";
import { AddFriendDialog, NotificationBell } from "../screens/social";
import { useAppStore } from "../store";

export { MemberList, MessageInput, MessageList, NotificationBell, SecretInputModal };

// The working row stands above the composer's quote bar; the latest agent question shows above the composer.
const conversationSlots: ConversationSlots = { workingRow: <WorkingRow />, askUser: AskUserCard };
// The side column shows the messages view's list in place of the channel tree.
const MESSAGES_VIEW: MessagesViewParts = { List: DMChannelList, ExportDialog: ExportChatDialog, load: loadDirectMessages };

/** The community sidebar with the messages view's parts. */
export function FrameSidebar() {
  return <Sidebar avatarPicker={CommunityAvatarPicker} addFriendDialog={AddFriendDialog} messages={MESSAGES_VIEW} />;
}

/** What the conversation pane's message list and composer place around themselves. */
export function ConversationSlotsProvider({ children }: { children: ReactNode }) {
  return <ConversationSlotsContext.Provider value={conversationSlots}>{children}</ConversationSlotsContext.Provider>;
}

/** The one add-members dialog, opened from the channel menu and from the member sidebar. */
export function AddMembersHost() {
  const modal = useAppStore((s) => s.addMembersModal);
  const close = () => useAppStore.getState().setAddMembersModal({ open: false, channelId: "", channelName: "" });
  return (
    <AddMembersDialog
      isOpen={modal.open}
      onClose={close}
      channelId={modal.channelId}
      channelName={modal.channelName}
      onSuccess={() => useAppStore.getState().refreshMembers()}
    />
  );
}

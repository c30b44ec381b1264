// The messages view: the conversation list with its menus, the group-chat, add-members and export
// dialogs, and loading the conversations at sign-in. The side column shows the list in place of the
// channel tree; the frame hands it over.
export { DMChannelList, ConversationRow, type DMChannelListProps, type ConversationRowProps } from "./DMChannelList";
export { AddMembersDialog, type AddMembersDialogProps } from "./AddMembersDialog";
export { ExportChatDialog, type ExportChatDialogProps } from "./ExportChatDialog";
export { conversationEntries, loadDirectMessages, type ConversationEntry } from "./directMessageActions";

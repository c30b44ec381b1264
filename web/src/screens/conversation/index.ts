// The conversation pane: the message list, the composer under it and the member column beside it.
export { MessageList, displayOrder } from "./MessageList";
export { MessageItem, LetterAvatar, type MessageItemProps } from "./MessageItem";
export { ImagePreview, type ImagePreviewProps } from "./ImagePreview";
export { MessageInput } from "./MessageInput";
export { MentionPopup, type MentionPopupProps } from "./MentionPopup";
export { useMessageSync } from "./messageSyncActions";
export { serializeComposer, addComposerFiles } from "./composerModel";
export { extractAttachments, absoluteFileUrl, formatMessageTime, renderMentions } from "./messageText";
export { FILE_DROP_EVENT } from "./fileDropActions";
export { ConversationSlotsContext, type ConversationSlots } from "./slots";

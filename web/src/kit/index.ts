export { showToast, Toaster, TOAST_LIFETIME_MS, MAX_TOASTS, type ToastType } from "./toast";
export { confirmDialog, ConfirmHost, type ConfirmOptions } from "./confirm";
export { ModalFrame, type ModalFrameProps, type ModalSize } from "./ModalFrame";
export { ContextMenu, ContextMenuItem, ContextMenuSeparator } from "./ContextMenu";
export { placeMenu, MENU_MARGIN } from "./placeMenu";
export { AvatarPicker } from "./AvatarPicker";
export { CommunityAvatarPicker } from "./CommunityAvatarPicker";
export { TemplateAvatarGrid } from "./TemplateAvatarGrid";
export { CategoryTabs, type CategoryEntry } from "./CategoryTabs";

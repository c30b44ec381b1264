export { showToast, Toaster, TOAST_LIFETIME_MS, MAX_TOASTS, type ToastType } from "./toast";
export { confirmDialog, ConfirmHost, type ConfirmOptions } from "./confirm";
export { ModalFrame, type ModalFrameProps, type ModalSize, type ModalTone } from "./ModalFrame";
export { LAYER, ModalLayer, type Layer, type ModalLayerProps } from "./layers";
export { DialogActions, type DialogActionsProps } from "./DialogActions";
export { ContextMenu, ContextMenuItem, ContextMenuSeparator } from "./ContextMenu";
export { placeMenu, MENU_MARGIN } from "./placeMenu";
export { CategoryTabs, tipRightEdge, type CategoryEntry } from "./CategoryTabs";
export { Dropdown, type Choice } from "./Dropdown";
export { Select } from "./Select";
export { KeyField } from "./KeyField";
export { useCountdown } from "./useCountdown";
export { Switch } from "./Switch";
export {
  useProviderForm,
  ProviderFields,
  CUSTOM_BASE_URL_EXAMPLE,
  CUSTOM_KEY_EXAMPLE,
  type ProviderChoice,
  type ProviderForm,
  type ProviderFieldsProps,
  type KeyTestState,
} from "./ProviderForm";
export { SecretText, maskToken, maskSecret, type SecretTextProps } from "./SecretText";
export { PageHeading, type PageHeadingProps } from "./PageHeading";
export { ConfirmBox, copyText, isSubmitEnter, Spinner, useOutsidePress, type ConfirmBoxProps } from "./screenPieces";

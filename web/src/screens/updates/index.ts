// The application's own updates: the start-up check, the update dialog and the settings section "version".
export { useUpdateChecker, AUTO_CHECK_DELAY_MS, type UpdateChecker } from "./updateCheckActions";
export { UpdateDialog, type UpdateDialogProps } from "./UpdateDialog";
export { VersionPage } from "./VersionPage";

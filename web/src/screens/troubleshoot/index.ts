// Repairing a broken local gateway: the settings section "troubleshoot" and the header's gateway indicator.
export { TroubleshootPage } from "./TroubleshootPage";
export { REPAIR_GROUPS, type RepairAction } from "./troubleshootActions";
export { GatewayStatusChip } from "./GatewayStatusChip";

// Repairing a broken local gateway: the settings section "troubleshoot" and the header's gateway indicator.
export { TroubleshootPage, REPAIR_GROUPS, type RepairAction } from "./TroubleshootPage";
export { GatewayStatusChip } from "./GatewayStatusChip";

// The settings section "advanced": the service address, the gateway token and the resets.
export { AdvancedPage } from "./AdvancedPage";

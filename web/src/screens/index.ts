// Filled by the issues that build this role's modules.
export { SystemPermissionPage } from "./sysperm";

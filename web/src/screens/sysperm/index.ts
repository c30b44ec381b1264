export { SystemPermissionPage } from "./SystemPermissionPage";

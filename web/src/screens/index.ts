// The settings pages that are not yet part of a folder of their own; each screen folder has its own index.
export { AdvancedPage } from "./AdvancedPage";

export { AiSetupWizard } from "./AiSetupWizard";

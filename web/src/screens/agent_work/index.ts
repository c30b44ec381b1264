// The screens of the agents' work: question cards, the secret dialog and the working row above the
// composer. Each is a self-contained component that the conversation views mount.
export { AskUserCard } from "./AskUserCard";
export { SecretInputModal } from "./SecretInputModal";
export { WorkingIndicator, WORKING_PHASES, WORKING_PHASE_MS } from "./WorkingIndicator";
export { EventFeedbackStrip, FEEDBACK_EMOJI, FEEDBACK_SHOWN } from "./EventFeedbackStrip";
export { StopWorkButton } from "./StopWorkButton";
export { stopChannelWork } from "./agentWorkActions";
export { WorkingRow, workingNames } from "./WorkingRow";

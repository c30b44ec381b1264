// Places in the conversation pane that the agent-question and working-state components fill. Until they
// are mounted here, a message's question and the working row render nothing.
import type { ServerMessage } from "../../store";

/** Under a message that carries an agent's question. */
export function AskUserSlot(_props: { message: ServerMessage; channelId: string }) {
  return null;
}

/** Above the quote bar of the composer: which bots are working in this conversation. */
export function WorkingRowSlot(_props: { channelId: string }) {
  return null;
}

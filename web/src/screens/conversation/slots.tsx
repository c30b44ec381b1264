// Places in the conversation pane that components of other screens fill; the frame hands them in through
// the context, since one screen folder does not import another.
import { createContext, useContext, type ComponentType, type ReactNode } from "react";
import type { ServerMessage } from "../../store";

export interface ConversationSlots {
  /** Drawn under a message that carries an agent's question. */
  askUser?: ComponentType<{ message: ServerMessage; channelId: string }>;
  /** Above the quote bar of the composer: which bots are working in the open conversation. */
  workingRow?: ReactNode;
}

export const ConversationSlotsContext = createContext<ConversationSlots>({});

export function AskUserSlot(props: { message: ServerMessage; channelId: string }) {
  const Card = useContext(ConversationSlotsContext).askUser;
  return Card ? <Card {...props} /> : null;
}

export function WorkingRowSlot() {
  return <>{useContext(ConversationSlotsContext).workingRow ?? null}</>;
}

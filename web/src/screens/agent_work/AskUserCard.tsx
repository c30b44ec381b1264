import { Check, Loader2 } from "lucide-react";
import { useState } from "react";
import type { ServerMessage } from "../../store";
import { answerQuestion } from "./agentWorkActions";

/** An agent's question under its message: once every question has a pick, all answers go in one resolve. */
export function AskUserCard({ message, channelId }: { message: ServerMessage; channelId: string }) {
  const [picked, setPicked] = useState<Record<string, string>>({});
  const [submitting, setSubmitting] = useState(false);
  const ask = message.askUser;
  if (!ask) return null;
  const answered = ask.answered;
  const chosen = (questionId: string) => answered?.[questionId]?.[0] ?? picked[questionId];
  const locked = answered !== undefined || submitting;

  const submit = async (all: Record<string, string>) => {
    setSubmitting(true);
    const answers = Object.fromEntries(Object.entries(all).map(([id, label]) => [id, [label]]));
    await answerQuestion(channelId, message.id, ask, answers);
    setSubmitting(false);
  };

  const pick = (questionId: string, label: string) => {
    if (locked) return;
    const next = { ...picked, [questionId]: label };
    setPicked(next);
    if (ask.questions.every((q) => next[q.questionId] !== undefined)) void submit(next);
  };

  return (
    <div className="mt-2 space-y-2" data-testid="ask-user-card">
      {ask.questions.map((q) => (
        <div key={q.questionId} className="rounded-lg border border-white/10 bg-[#2B2D31] p-3">
          <div className="text-xs font-semibold text-indigo-300">{q.header || "请选择"}</div>
          <div className="mt-1 text-sm text-gray-100">{q.question}</div>
          {q.options.length === 0 ? (
            <div className="mt-2 text-xs text-gray-400">请直接回复文字答案</div>
          ) : (
            <div className="mt-2 flex flex-col gap-1">
              {q.options.map((o) => {
                const isChosen = chosen(q.questionId) === o.label;
                return (
                  <button
                    key={o.label}
                    type="button"
                    disabled={locked}
                    onClick={() => pick(q.questionId, o.label)}
                    className={`flex items-start gap-2 rounded border px-2 py-1 text-left text-sm disabled:cursor-default ${
                      isChosen ? "border-indigo-400 bg-indigo-500/20 text-white" : "border-white/10 text-gray-200 hover:bg-white/5"
                    }`}
                  >
                    <span className="flex-1">
                      <span>{o.label}</span>
                      {o.recommended && <span className="ml-2 rounded bg-emerald-600/30 px-1 text-xs text-emerald-300">推荐</span>}
                      {o.description && <span className="block text-xs text-gray-400">{o.description}</span>}
                    </span>
                    {isChosen && <Check className="h-4 w-4 shrink-0 text-indigo-300" />}
                  </button>
                );
              })}
            </div>
          )}
        </div>
      ))}
      {submitting && (
        <div className="flex items-center gap-1 text-xs text-gray-400">
          <Loader2 className="h-3 w-3 animate-spin" />
          提交中...
        </div>
      )}
      {answered !== undefined && <div className="text-xs text-emerald-400">✓ 已选择</div>}
    </div>
  );
}

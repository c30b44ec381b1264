import { Bot, Camera } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import type { BotTemplate, CreatedBot, KnowledgeCategory } from "../../api";
import { CategoryTabs, ModalFrame, type CategoryEntry } from "../../kit";
import { resolveMediaUrl } from "../../native";
import { avatarFromFile, loadKnowledgeCategories, loadTemplateCategories, loadTemplates } from "./botsActions";
import { createBotWithAgent, type NewBot } from "./creationActions";
import { AGENT_ID_RULE_TEXT, agentIdInput, agentSlug, isValidAgentId } from "./identity";
import { initialOf } from "../../shared";

export interface CreateDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onSuccess: (bot: CreatedBot) => void;
  userId?: string;
  machineHash?: string;
  deviceName?: string;
}

const EXAMPLE_ID = "xiaozhushou";
const START_CATEGORY = "基设";

function AgentIdField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <label className="block">
      <span className="mb-1 block text-sm font-medium text-gray-700">
        Agent ID <span className="text-xs font-normal text-gray-400">（拼音/英文，不含标点）</span>
      </span>
      <input
        aria-label="Agent ID"
        className="w-full rounded-lg border border-gray-300 px-3 py-2 font-mono text-sm"
        placeholder={`如：${EXAMPLE_ID}`}
        value={value}
        onChange={(e) => onChange(agentIdInput(e.target.value))}
      />
      <span className="mt-1 block text-xs text-gray-400">工作目录：~/.openclaw/workspace/{value || EXAMPLE_ID}</span>
    </label>
  );
}

interface BotFieldValues {
  name: string;
  setName: (v: string) => void;
  agentId: string;
  setAgentId: (v: string) => void;
  identity: string;
  setIdentity: (v: string) => void;
}

/** The name, agent id and identity fields both creation dialogs ask for; the dialogs word them apart. */
function BotFields({
  fields: f,
  namePlaceholder,
  identityLabel,
  identityPlaceholder,
}: {
  fields: BotFieldValues;
  namePlaceholder: string;
  identityLabel: string;
  identityPlaceholder: string;
}) {
  return (
    <>
      <label className="block">
        <span className="mb-1 block text-sm font-medium text-gray-700">机器人名称</span>
        <input
          className="w-full rounded-lg border border-gray-300 px-3 py-2 text-sm"
          placeholder={namePlaceholder}
          value={f.name}
          onChange={(e) => f.setName(e.target.value)}
        />
      </label>
      <AgentIdField value={f.agentId} onChange={f.setAgentId} />
      <label className="block">
        <span className="mb-1 block text-sm font-medium text-gray-700">{identityLabel}</span>
        <textarea
          rows={4}
          className="w-full rounded-lg border border-gray-300 px-3 py-2 text-sm"
          placeholder={identityPlaceholder}
          value={f.identity}
          onChange={(e) => f.setIdentity(e.target.value)}
        />
      </label>
    </>
  );
}

/** Below a long form the box would lie under the dialog's scrolling edge: a new text brings it into view. */
function ErrorBox({ text }: { text: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (text) box.current?.scrollIntoView?.({ block: "nearest" });
  }, [text]);
  return text ? (
    <div ref={box} role="alert" className="rounded-lg bg-red-50 px-3 py-2 text-sm text-red-600">
      {text}
    </div>
  ) : null;
}

function Buttons({ onCancel, onCreate, disabled, busy }: { onCancel: () => void; onCreate: () => void; disabled: boolean; busy: boolean }) {
  return (
    <div className="flex justify-end gap-2">
      <button type="button" className="rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700 hover:bg-gray-50" onClick={onCancel}>
        取消
      </button>
      <button
        type="button"
        className="rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white hover:bg-indigo-700 disabled:opacity-50"
        disabled={disabled || busy}
        onClick={onCreate}
      >
        {busy ? "创建中..." : "创建并绑定"}
      </button>
    </div>
  );
}

function avatarSrc(avatar: string): string {
  return avatar.startsWith("http") || avatar.startsWith("data:") ? avatar : resolveMediaUrl(avatar);
}

interface Submission {
  name: string;
  agentId: string;
  userId?: string;
  setBusy: (busy: boolean) => void;
  setError: (text: string) => void;
  done: (bot: CreatedBot) => void;
}

/** "创建" in both dialogs: a name and a valid agent id are needed; the bot and its agent are created, and the
 *  dialog either finishes or shows why not. */
async function submitCreation(s: Submission, request: (agentId: string, userId: string) => NewBot): Promise<void> {
  const id = s.agentId.trim();
  if (!s.name.trim() || !id || !s.userId) return;
  if (!isValidAgentId(id)) {
    s.setError(AGENT_ID_RULE_TEXT);
    return;
  }
  s.setBusy(true);
  s.setError("");
  try {
    const outcome = await createBotWithAgent(request(id, s.userId));
    if (outcome.ok) s.done(outcome.bot);
    else s.setError(outcome.error);
  } finally {
    s.setBusy(false);
  }
}

export function CreateBotFromTemplateDialog({ isOpen, onClose, onSuccess, userId, machineHash, deviceName }: CreateDialogProps) {
  const [templates, setTemplates] = useState<BotTemplate[]>([]);
  const [categories, setCategories] = useState<CategoryEntry[]>([]);
  const [knowledge, setKnowledge] = useState<KnowledgeCategory[]>([]);
  const [active, setActive] = useState(START_CATEGORY);
  const [chosen, setChosen] = useState<BotTemplate | null>(null);
  const [avatar, setAvatar] = useState("");
  const [name, setName] = useState("");
  const [agentId, setAgentId] = useState("");
  const [identity, setIdentity] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!isOpen) return;
    setActive(START_CATEGORY);
    void loadTemplates().then((list) => list && setTemplates(list));
    void loadKnowledgeCategories().then((list) => list && setKnowledge(list));
    void loadTemplateCategories().then((list) => list && setCategories(list));
  }, [isOpen]);

  const shown = useMemo(() => categories.filter((c) => templates.some((t) => t.category === c.category)), [categories, templates]);
  const activeShown = shown.some((c) => c.category === active) ? active : (shown[0]?.category ?? active);
  const inCategory = templates.filter((t) => t.category === activeShown);

  const reset = () => {
    setChosen(null);
    setAvatar("");
    setName("");
    setAgentId("");
    setIdentity("");
    setError("");
  };
  const close = () => {
    reset();
    onClose();
  };

  const choose = (t: BotTemplate) => {
    setChosen(t);
    setAvatar(t.avatar_path ?? "");
    setName(t.name ?? "");
    setIdentity(t.soul_content ?? "");
    setAgentId(agentSlug(t.name ?? ""));
  };

  const pickFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (!file) return;
    const chosen = await avatarFromFile(file);
    if (chosen) setAvatar(chosen);
  };

  const finish = (bot: CreatedBot) => {
    onSuccess(bot);
    close();
  };
  const create = () =>
    submitCreation({ name, agentId, userId, setBusy, setError, done: finish }, (id, uid) => ({
      userId: uid,
      name,
      agentId: id,
      identity,
      machineHash,
      deviceName,
      avatar,
      knowledgeCategory: chosen ? knowledge.find((k) => k.name === chosen.category)?.category : undefined,
      fromTemplate: true,
    }));

  if (!isOpen) return null;
  return (
    <ModalFrame
      isOpen
      title="点击头像选择模板"
      onClose={close}
      size="xl"
      footer={
        <div className="space-y-2">
          <ErrorBox text={error} />
          <Buttons onCancel={close} onCreate={() => void create()} disabled={!name.trim() || !agentId.trim()} busy={busy} />
        </div>
      }
    >
      {/* Side by side where the dialog is wide enough; in a small window the templates go below the fields. */}
      <div className="flex flex-col gap-5 md:flex-row">
        <div className="w-full shrink-0 space-y-3 md:w-[400px]">
          <div className="flex flex-col items-center">
            <button
              type="button"
              aria-label="点击更换头像"
              className="flex h-20 w-20 items-center justify-center overflow-hidden rounded-full bg-indigo-100 text-indigo-500"
              onClick={() => fileInput.current?.click()}
            >
              {avatar ? <img src={avatarSrc(avatar)} alt="" className="h-full w-full object-cover" /> : <Camera className="h-8 w-8" />}
            </button>
            <span className="mt-1 text-xs text-gray-400">点击更换头像</span>
            <input ref={fileInput} type="file" accept="image/*" className="hidden" onChange={(e) => void pickFile(e)} />
          </div>
          <BotFields
            fields={{ name, setName, agentId, setAgentId, identity, setIdentity }}
            namePlaceholder="请输入机器人名称"
            identityLabel="IDENTITY 设置"
            identityPlaceholder="请输入机器人的 IDENTITY 设置..."
          />
        </div>
        <div className="flex min-w-0 flex-1 gap-3">
          <div className="min-w-0 flex-1">
            <h3 className="mb-2 text-sm font-medium text-gray-700">选择模板</h3>
            <div className="grid grid-cols-5 gap-3" data-testid="template-grid">
              {inCategory.map((t) => (
                <button
                  key={String(t.id)}
                  type="button"
                  aria-pressed={chosen?.id === t.id}
                  className={`flex flex-col items-center rounded-lg p-2 hover:bg-gray-50 ${chosen?.id === t.id ? "ring-2 ring-indigo-500" : ""}`}
                  onClick={() => choose(t)}
                >
                  <span className="flex h-14 w-14 items-center justify-center overflow-hidden rounded-full bg-gray-100 text-lg font-semibold text-gray-500">
                    {t.avatar_path ? (
                      <img src={resolveMediaUrl(t.avatar_path)} alt="" className="h-full w-full object-cover" />
                    ) : (
                      initialOf(t.name, "?")
                    )}
                  </span>
                  <span className="mt-1 w-full truncate text-center text-xs text-gray-700">{t.name}</span>
                </button>
              ))}
            </div>
          </div>
          <CategoryTabs categories={shown} activeCategory={activeShown} onSelect={setActive} />
        </div>
      </div>
    </ModalFrame>
  );
}

export function CreateBotDialog({ isOpen, onClose, onSuccess, userId, machineHash, deviceName }: CreateDialogProps) {
  const [name, setName] = useState("");
  const [agentId, setAgentId] = useState("");
  const [identity, setIdentity] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const reset = () => {
    setName("");
    setAgentId("");
    setIdentity("");
    setError("");
  };
  const close = () => {
    reset();
    onClose();
  };

  const finish = (bot: CreatedBot) => {
    onSuccess(bot);
    close();
  };
  const create = () =>
    submitCreation({ name, agentId, userId, setBusy, setError, done: finish }, (id, uid) => ({
      userId: uid,
      name,
      agentId: id,
      identity,
      machineHash,
      deviceName,
      fromTemplate: false,
    }));

  if (!isOpen) return null;
  return (
    <ModalFrame
      isOpen
      title="自主创建机器人"
      onClose={close}
      footer={<Buttons onCancel={close} onCreate={() => void create()} disabled={!name.trim() || !agentId.trim()} busy={busy} />}
    >
      <div className="space-y-3">
        <div className="flex flex-col items-center">
          <span className="flex h-20 w-20 items-center justify-center rounded-full bg-indigo-100 text-indigo-500">
            <Bot className="h-8 w-8" />
          </span>
          <span className="mt-1 text-xs text-gray-400">点击上传头像</span>
        </div>
        <BotFields
          fields={{ name, setName, agentId, setAgentId, identity, setIdentity }}
          namePlaceholder="王小明"
          identityLabel="Identity 设置"
          identityPlaceholder="请输入机器人的身份角色设定"
        />
        <ErrorBox text={error} />
      </div>
    </ModalFrame>
  );
}

// The two dialogs of the community's member tab: inviting a person by id, e-mail or phone, and adding
// up to five of the user's bots.
import { Bot, Copy } from "lucide-react";
import { useEffect, useState } from "react";
import type { Invitation } from "../../../api";
import { copyText, DialogActions, isSubmitEnter, ModalFrame, Spinner } from "../../../kit";
import { addBots, type BotGroup, inviteMember, loadBotGroups, MAX_BOTS_AT_ONCE } from "./communitySettingsActions";
import { mediaSrc } from "../../../native";

export function InviteMemberDialog({ serverId, onClose, onInvited }: { serverId: string; onClose: () => void; onInvited: () => void }) {
  const [text, setText] = useState("");
  const [inviting, setInviting] = useState(false);
  const [invitation, setInvitation] = useState<Invitation | null>(null);
  const [error, setError] = useState("");

  const invite = async () => {
    const who = text.trim();
    if (!who || inviting) return;
    setInviting(true);
    const outcome = await inviteMember(serverId, who);
    if ("invitation" in outcome) {
      setInvitation(outcome.invitation);
      setText("");
      onInvited();
    } else setError(outcome.error);
    setInviting(false);
  };

  return (
    <ModalFrame isOpen onClose={onClose} title="邀请成员">
      <p className="text-sm text-gray-500">输入对方的用户 ID号/邮箱/手机号，发送邀请加入本社团</p>
      <input
        autoFocus
        className="mt-3 w-full rounded-lg border border-gray-300 px-3 py-2 text-sm"
        placeholder="输入 用户ID号/邮箱/手机号..."
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setError("");
          setInvitation(null);
        }}
        onKeyDown={(e) => {
          if (isSubmitEnter(e)) void invite();
        }}
      />
      {invitation && (
        <div className="mt-3 rounded-lg bg-green-50 p-3 text-sm text-green-700">
          <p>✅ 邀请成功！</p>
          <p className="mt-1 flex items-center gap-2">
            邀请码：<span className="font-mono">{invitation.invite_code}</span>
            <button type="button" title="复制邀请码" onClick={() => void copyText(String(invitation.invite_code ?? ""))}>
              <Copy className="h-3.5 w-3.5" />
            </button>
          </p>
          {invitation.expire_at && <p className="mt-1">有效期至：{new Date(invitation.expire_at).toLocaleString("zh-CN")}</p>}
        </div>
      )}
      {error && (
        <p role="alert" className="mt-3 text-sm text-rose-600">
          {error}
        </p>
      )}
      <DialogActions
        onCancel={onClose}
        onConfirm={() => void invite()}
        confirmText={inviting ? "邀请中..." : "邀请"}
        confirmDisabled={!text.trim() || inviting}
      />
    </ModalFrame>
  );
}

export function AddBotsDialog({
  serverId,
  userId,
  onClose,
  onAdded,
}: {
  serverId: string;
  userId?: string;
  onClose: () => void;
  onAdded: () => void;
}) {
  const [groups, setGroups] = useState<BotGroup[]>([]);
  const [chosen, setChosen] = useState<string[]>([]);
  const [loading, setLoading] = useState(Boolean(userId));
  const [adding, setAdding] = useState(false);

  useEffect(() => {
    if (!userId) return;
    let live = true;
    void loadBotGroups(userId).then((list) => {
      if (!live) return;
      if (list) setGroups(list);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [userId]);

  const add = async () => {
    setAdding(true);
    const ok = await addBots(serverId, chosen);
    setAdding(false);
    if (!ok) return;
    onClose();
    onAdded();
  };
  const toggle = (id: string, on: boolean) => setChosen((c) => (on ? c.filter((x) => x !== id) : [...c, id]));

  return (
    <ModalFrame isOpen onClose={onClose} title="添加机器人到社团">
      <p className="text-sm text-gray-500">勾选要添加的机器人，可多选</p>
      <div className="mt-3 max-h-72 overflow-y-auto">
        {loading ? (
          <Spinner />
        ) : groups.every((g) => g.bots.length === 0) ? (
          <p className="text-sm text-gray-500">暂无机器人</p>
        ) : (
          groups.map((g, i) => (
            <div key={`${g.device}-${i}`} className="mb-2">
              <p className="text-xs font-semibold text-gray-500">{g.device}</p>
              {g.bots.map((b) => {
                const on = chosen.includes(b.bot_id);
                const full = !on && chosen.length >= MAX_BOTS_AT_ONCE;
                const src = mediaSrc(b.avatar_url);
                return (
                  <label
                    key={b.bot_id}
                    data-testid={`bot-choice-${b.bot_id}`}
                    className={`flex items-center gap-2 rounded px-2 py-1.5 text-sm ${full ? "cursor-not-allowed opacity-40" : "cursor-pointer hover:bg-gray-50"}`}
                  >
                    <input type="checkbox" checked={on} disabled={full} onChange={() => toggle(b.bot_id, on)} />
                    <span className="flex h-7 w-7 items-center justify-center overflow-hidden rounded-full bg-indigo-100">
                      {src ? <img src={src} alt="" className="h-full w-full object-cover" /> : <Bot className="h-4 w-4 text-indigo-500" />}
                    </span>
                    <span className="flex-1 text-gray-800">{b.name || "未命名"}</span>
                    <span className="font-mono text-[11px] text-gray-400">{b.bot_id}</span>
                  </label>
                );
              })}
            </div>
          ))
        )}
      </div>
      <div className="mt-4 flex items-center justify-between">
        <span className="text-sm text-gray-500">
          已选 {chosen.length}/{MAX_BOTS_AT_ONCE} 个机器人
        </span>
        <DialogActions
          className=""
          onCancel={onClose}
          onConfirm={() => void add()}
          confirmText={adding ? "添加中..." : "确定"}
          confirmDisabled={chosen.length === 0 || adding}
        />
      </div>
    </ModalFrame>
  );
}

// "发起群聊": friends and bots chosen into a new group chat, which is listed and opened at once.
import { useEffect, useState } from "react";
import { ModalFrame } from "../../kit";
import { useAppStore } from "../../store";
import { PickerFooter } from "./AddMembersDialog";
import { type DeviceCandidate, type FriendCandidate, loadCandidates } from "./memberCandidateActions";
import { MemberPicker, usePickerChoices } from "./MemberPicker";
import { createGroupChat } from "./messagesActions";
import { errorText } from "../../shared";

const NAME_LIMIT = 30;

export interface GroupChatDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

export function GroupChatDialog({ isOpen, onClose }: GroupChatDialogProps) {
  const userId = useAppStore((s) => s.serverUser?.id);
  const machineHash = useAppStore((s) => s.deviceInfo?.machineHash);
  const [name, setName] = useState("");
  const choices = usePickerChoices();
  const { selectedFriends, selectedBots } = choices;
  const [friends, setFriends] = useState<FriendCandidate[]>([]);
  const [devices, setDevices] = useState<DeviceCandidate[]>([]);
  const [loading, setLoading] = useState(false);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    if (!isOpen || !userId) return;
    let live = true;
    setLoading(true);
    void loadCandidates(userId, machineHash, { friends: "Failed to load friends for group:", bots: "Failed to load bots for group:" }).then((got) => {
      if (!live) return;
      setFriends(got.friends);
      setDevices(got.devices);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [isOpen, userId, machineHash]);

  const reset = () => {
    setName("");
    choices.reset();
    setError("");
  };
  const close = () => {
    if (creating) return;
    reset();
    onClose();
  };

  const count = selectedFriends.length + selectedBots.length;

  const create = async () => {
    if (!userId || count === 0 || creating) return;
    setCreating(true);
    setError("");
    try {
      await createGroupChat(userId, name.trim(), { friends, devices, selectedFriends, selectedBots });
      setCreating(false);
      reset();
      onClose();
    } catch (e) {
      setError(errorText(e) || "创建群聊失败，请重试");
      setCreating(false);
    }
  };

  return (
    <ModalFrame isOpen={isOpen} onClose={close} title="发起群聊">
      <div data-testid="group-chat-dialog" className="flex flex-col gap-3">
        <p className="text-sm text-gray-500">选择好友和机器人，上限100人</p>
        <input
          className="rounded-lg border border-gray-200 px-3 py-2 text-sm outline-none focus:border-indigo-500"
          placeholder="群聊名称（可选）"
          maxLength={NAME_LIMIT}
          value={name}
          onChange={(e) => setName(e.target.value.slice(0, NAME_LIMIT))}
        />
        <MemberPicker {...choices.props} friends={friends} devices={devices} loading={loading} />
        {error && <div className="rounded-lg border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-600">{error}</div>}
        <PickerFooter
          count={count}
          onCancel={close}
          cancelDisabled={creating}
          confirmText={creating ? "创建中..." : "创建"}
          confirmDisabled={count === 0 || creating}
          onConfirm={() => void create()}
        />
      </div>
    </ModalFrame>
  );
}

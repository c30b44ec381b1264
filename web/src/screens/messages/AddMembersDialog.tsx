// Adds friends and bots to a community channel or a group chat; those already in it are shown dimmed.
import { useEffect, useState } from "react";
import { ModalFrame } from "../../kit";
import { useAppStore } from "../../store";
import { type DeviceCandidate, type FriendCandidate, loadCandidates } from "./memberCandidateActions";
import { chosenText, MemberPicker, usePickerChoices } from "./MemberPicker";
import { addMembers, membersAmong } from "./messagesActions";

export interface AddMembersDialogProps {
  isOpen: boolean;
  onClose: () => void;
  channelId: string;
  channelName: string;
  onSuccess?: () => void;
}

const EMPTY = new Set<string>();

export function AddMembersDialog({ isOpen, onClose, channelId, channelName, onSuccess }: AddMembersDialogProps) {
  const userId = useAppStore((s) => s.serverUser?.id);
  const machineHash = useAppStore((s) => s.deviceInfo?.machineHash);
  const [friends, setFriends] = useState<FriendCandidate[]>([]);
  const [devices, setDevices] = useState<DeviceCandidate[]>([]);
  const choices = usePickerChoices();
  const { selectedFriends, selectedBots, clearSelection } = choices;
  const [memberFriends, setMemberFriends] = useState<Set<string>>(EMPTY);
  const [memberBots, setMemberBots] = useState<Set<string>>(EMPTY);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (!isOpen || !userId) return;
    let live = true;
    setLoading(true);
    void (async () => {
      const got = await loadCandidates(userId, machineHash, { friends: "Failed to load friends:", bots: "Failed to load bots:" });
      if (!live) return;
      setFriends(got.friends);
      setDevices(got.devices);
      const members = await membersAmong(channelId, got.friends, got.devices);
      if (!live) return;
      if (members) {
        setMemberFriends(members.friends);
        setMemberBots(members.bots);
        clearSelection();
      }
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [isOpen, userId, machineHash, channelId, clearSelection]);

  const newFriends = selectedFriends.filter((id) => !memberFriends.has(id));
  const newBots = selectedBots.filter((id) => !memberBots.has(id));
  const count = newFriends.length + newBots.length;

  const confirm = async () => {
    if (count === 0) {
      onClose();
      return;
    }
    if (!(await addMembers(channelId, newFriends, newBots))) return;
    setMemberFriends((s) => new Set([...s, ...newFriends]));
    setMemberBots((s) => new Set([...s, ...newBots]));
    onSuccess?.();
    onClose();
  };

  return (
    <ModalFrame
      isOpen={isOpen}
      onClose={onClose}
      title={
        <span className="flex min-w-0 items-baseline gap-2">
          <span>添加成员</span>
          <span className="truncate text-sm font-normal text-gray-500">#{channelName}</span>
        </span>
      }
    >
      <div data-testid="add-members-dialog">
        <MemberPicker
          {...choices.props}
          friends={friends}
          devices={devices}
          loading={loading}
          memberFriends={memberFriends}
          memberBots={memberBots}
        />
        <PickerFooter count={count} onCancel={onClose} confirmText="确定" confirmDisabled={count === 0} onConfirm={() => void confirm()} />
      </div>
    </ModalFrame>
  );
}

export function PickerFooter({
  count,
  onCancel,
  cancelDisabled = false,
  confirmText,
  confirmDisabled,
  onConfirm,
}: {
  count: number;
  onCancel: () => void;
  cancelDisabled?: boolean;
  confirmText: string;
  confirmDisabled: boolean;
  onConfirm: () => void;
}) {
  return (
    <div className="mt-4 flex items-center justify-between border-t border-gray-100 pt-4">
      <span className="text-sm text-gray-500" data-testid="chosen-count">
        {chosenText(count)}
      </span>
      <div className="flex gap-2">
        <button
          type="button"
          disabled={cancelDisabled}
          className="rounded-lg border border-gray-300 px-4 py-2 text-sm text-gray-700 hover:bg-gray-50 disabled:opacity-50"
          onClick={onCancel}
        >
          取消
        </button>
        <button
          type="button"
          disabled={confirmDisabled}
          className="rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white hover:bg-indigo-700 disabled:opacity-50"
          onClick={onConfirm}
        >
          {confirmText}
        </button>
      </div>
    </div>
  );
}

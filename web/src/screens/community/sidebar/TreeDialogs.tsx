// The side column's dialogs that change the tree: create or join a community, create a channel or a
// category, rename, and move a channel to another category. Each keeps what is typed into it.
import { useState } from "react";
import type { WireChannel } from "../../../api";
import { AddCommunityDialog, AvatarPickerSlot, CategoryChoice, ChangeCategoryDialog, type CreateOrJoinView, NameDialog } from "./SidebarDialogs";
import type { DialogState } from "./SidebarMenu";
import { changeCategory, createCategory, createChannel, createCommunity, randomTeamAvatar, renameNode } from "./sidebarActions";

/** Creating or joining a community; the chosen view stays between openings, the fields do not. */
export function AddCommunityFlow({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const [view, setView] = useState<CreateOrJoinView>(null);
  const [name, setName] = useState("");
  const [inviteCode, setInviteCode] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [avatar, setAvatar] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  // Opening straight into the create view gives it a picture at once.
  const [wasOpen, setWasOpen] = useState(isOpen);
  if (isOpen !== wasOpen) {
    setWasOpen(isOpen);
    if (isOpen && view === "create" && !avatar) setAvatar(randomTeamAvatar());
  }

  const close = () => {
    onClose();
    setName("");
    setInviteCode("");
    setError("");
    setAvatar("");
  };

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || busy) return;
    setBusy(true);
    setError("");
    const failure = await createCommunity(trimmed, avatar);
    setBusy(false);
    if (failure !== null) {
      setError(failure);
      return;
    }
    onClose();
    setName("");
    setAvatar("");
  };

  return (
    <>
      <AddCommunityDialog
        isOpen={isOpen}
        onClose={close}
        view={view}
        setView={(v) => {
          if (v === "create" && !avatar) setAvatar(randomTeamAvatar());
          setView(v);
        }}
        name={name}
        setName={setName}
        inviteCode={inviteCode}
        setInviteCode={setInviteCode}
        avatar={avatar}
        onAvatarClick={() => setPickerOpen(true)}
        error={error}
        busy={busy}
        onCreate={() => void create()}
        onJoin={() => setError("加入功能开发中")}
      />
      <AvatarPickerSlot
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => {
          setAvatar(url);
          setPickerOpen(false);
        }}
        currentAvatar={avatar}
      />
    </>
  );
}

export interface TreeDialogProps {
  dialog: DialogState;
  serverId: string | null;
  categories: WireChannel[];
  onCategoryAdded: (created: WireChannel) => void;
  onClose: () => void;
}

/** One of the name and category dialogs, opened with the name to edit and the category to preselect. */
export function TreeDialog({ dialog, serverId, categories, onCategoryAdded, onClose }: TreeDialogProps) {
  const [name, setName] = useState(dialog.type === "rename" ? (dialog.channelName ?? "") : "");
  const [category, setCategory] = useState(dialog.categoryId ?? "");
  const trimmed = name.trim();
  const field = { value: name, onChange: setName, onClose, placeholder: "" };

  if (dialog.type === "addChannel") {
    const submit = async () => {
      if (serverId && trimmed && (await createChannel(serverId, trimmed, category))) onClose();
    };
    return (
      <NameDialog
        {...field}
        isOpen
        title="创建频道"
        line="建立一个新的聊天频道，开始团队协作"
        placeholder="输入频道名称"
        confirmText="创建"
        onSubmit={() => void submit()}
        confirmDisabled={!trimmed || !category}
      >
        <CategoryChoice
          label="关联分类"
          noneText="请选择分类"
          emptyText="请先创建分类"
          categories={categories}
          value={category}
          onChange={setCategory}
        />
      </NameDialog>
    );
  }
  if (dialog.type === "addCategory") {
    const submit = async () => {
      if (!serverId || !trimmed) return;
      const created = await createCategory(serverId, trimmed);
      if (!created) return;
      onCategoryAdded(created);
      onClose();
    };
    return (
      <NameDialog
        {...field}
        isOpen
        title="创建分类"
        line="将频道分组管理，提高组织效率"
        placeholder="输入分类名称"
        confirmText="创建"
        onSubmit={() => void submit()}
      />
    );
  }
  if (dialog.type === "rename") {
    const submit = async () => {
      if (!serverId || !dialog.channelId || !trimmed) return;
      await renameNode(serverId, dialog.channelId, dialog.channelType, trimmed);
      onClose();
    };
    return (
      <NameDialog {...field} isOpen title="重命名" line="输入新的名称" placeholder="输入新名称" confirmText="确认" onSubmit={() => void submit()} />
    );
  }
  if (dialog.type === "changeCategory") {
    const submit = async () => {
      if (await changeCategory(serverId, dialog.channelId, category)) onClose();
    };
    return (
      <ChangeCategoryDialog
        channelName={dialog.channelName}
        categories={categories}
        value={category}
        onChange={setCategory}
        onClose={onClose}
        onSubmit={() => void submit()}
      />
    );
  }
  return null;
}

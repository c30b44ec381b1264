// The signed-in user's name, presence status, bio and avatar at the service.
import { useEffect, useRef, useState } from "react";
import { apiClient } from "../../api";
import { resolveMediaUrl, serviceBaseUrl } from "../../native";
import { useAppStore } from "../../store";
import { isUserStatus, STATUS_CHOICES } from "./choices";
import { AvatarButton, inputClass, labelClass, PageHeader, type AvatarPickerComponent } from "./parts";
import { errorTextOr, initialOf, statusColour, textOf } from "../../shared";

const DEFAULT_NAME = "墨舟";
const SAVED_MARK_MS = 2000;

/** The avatar as the service keeps it: without the service's own address in front. */
export function relativeAvatarPath(address: string): string {
  return address.startsWith(serviceBaseUrl) ? address.slice(serviceBaseUrl.length) : address;
}

/** Gives the signed-in user in the store a new avatar (and name), keeping the session token. */
function updateSignedInUser(changes: { avatar: string; username?: string }): void {
  const { serverUser, serverToken, setServerAuth } = useAppStore.getState();
  if (!serverUser || !serverToken) return;
  setServerAuth(serverToken, { ...serverUser, ...changes });
}

export function ProfilePage({ userId, AvatarPicker }: { userId?: string; AvatarPicker: AvatarPickerComponent }) {
  const signedIn = useAppStore((s) => s.serverUser !== null);
  const userStatus = useAppStore((s) => s.userStatus);
  const setUserStatus = useAppStore((s) => s.setUserStatus);
  const [name, setName] = useState(DEFAULT_NAME);
  const [bio, setBio] = useState("");
  const [avatar, setAvatar] = useState("");
  // Once per opening; a ref, so that marking it does not cancel the load it starts.
  const loaded = useRef(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [newAvatar, setNewAvatar] = useState("");
  const [avatarChosen, setAvatarChosen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    },
    [],
  );

  // Once per opening, as soon as someone is signed in.
  useEffect(() => {
    const user = useAppStore.getState().serverUser;
    if (loaded.current || !user || !userId) return;
    loaded.current = true;
    setName(textOf(user.username) || DEFAULT_NAME);
    setAvatar(textOf(user.avatar));
    let live = true;
    apiClient
      .getUserProfile(userId)
      .then((profile) => {
        if (!live) return;
        if (textOf(profile?.bio) !== "") setBio(textOf(profile.bio));
        if (isUserStatus(profile?.status)) setUserStatus(profile.status);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [signedIn, userId, setUserStatus]);

  const shown = avatarChosen && newAvatar ? newAvatar : avatar ? resolveMediaUrl(avatar) : null;
  const letter = initialOf(name, "U");

  const chooseAvatar = async (url: string) => {
    setNewAvatar(url);
    setAvatarChosen(true);
    setPickerOpen(false);
    if (!userId) return;
    try {
      const answer = await apiClient.updateUserAvatar(userId, url);
      if (answer?.avatar) setAvatar(answer.avatar);
      updateSignedInUser({ avatar: answer?.avatar || url });
    } catch (e) {
      console.error("Failed to update avatar:", e);
    }
  };

  const save = async () => {
    if (!userId) return;
    setError("");
    setSaved(false);
    setSaving(true);
    try {
      let avatarPath = avatar;
      if (avatarChosen && newAvatar) {
        avatarPath = relativeAvatarPath(newAvatar);
        const answer = await apiClient.updateUserAvatar(userId, avatarPath);
        if (answer?.avatar) setAvatar(answer.avatar);
        setAvatarChosen(false);
      }
      await apiClient.updateUserProfile(userId, { username: name, status: userStatus, bio });
      // The new status reaches the others at once, not at the next regular heartbeat.
      await apiClient.heartbeat(userId, userStatus);
      useAppStore.getState().refreshMembers();
      updateSignedInUser({ username: name, avatar: avatarPath || "" });
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_MARK_MS);
    } catch (e) {
      setError(errorTextOr(e, "保存失败"));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="max-w-[40rem]" data-testid="profile-page">
      <PageHeader title="个人资料" />
      <div className="mb-6 flex items-center gap-4">
        <AvatarButton
          src={shown}
          letter={letter}
          onClick={() => setPickerOpen(true)}
          corner={
            <span
              data-testid="profile-status-dot"
              data-status={userStatus}
              className={`absolute bottom-0.5 right-0.5 h-5 w-5 rounded-full border-4 border-[#313338] ${statusColour(userStatus)}`}
            />
          }
        />
        <div className="text-sm">
          <p className="text-gray-400">推荐上传正方形图片</p>
          {avatarChosen && <p className="mt-1 text-[#5865F2]">新头像已选择，点击保存生效</p>}
        </div>
      </div>

      <label className={labelClass} htmlFor="profile-name">
        用户名
      </label>
      <input id="profile-name" type="text" className={`${inputClass} mb-5`} value={name} onChange={(e) => setName(e.target.value)} />

      <span className={labelClass}>状态</span>
      <div className="mb-5 flex flex-wrap gap-2" role="group" aria-label="状态">
        {STATUS_CHOICES.map((c) => (
          <button
            key={c.id}
            type="button"
            aria-pressed={userStatus === c.id}
            className={`flex items-center gap-2 rounded-md border px-3 py-1.5 text-sm ${
              userStatus === c.id ? "border-[#5865F2] bg-[#5865F2]/20 text-white" : "border-[#3F4147] text-gray-300 hover:bg-[#35373C]"
            }`}
            onClick={() => setUserStatus(c.id)}
          >
            <span className={`h-2.5 w-2.5 rounded-full ${c.colour}`} />
            {c.label}
          </button>
        ))}
      </div>

      <label className={labelClass} htmlFor="profile-bio">
        个人简介
      </label>
      <textarea
        id="profile-bio"
        rows={3}
        className={`${inputClass} mb-6 resize-none`}
        placeholder="介绍一下自己..."
        value={bio}
        onChange={(e) => setBio(e.target.value)}
      />

      <div className="flex items-center gap-3">
        <button
          type="button"
          disabled={saving}
          className="rounded-md bg-[#5865F2] px-5 py-2 text-sm font-medium text-white hover:bg-[#4752C4] disabled:opacity-60"
          onClick={() => void save()}
        >
          {saving ? "保存中..." : "保存更改"}
        </button>
        {error && (
          <span role="alert" className="text-sm text-red-400">
            {error}
          </span>
        )}
        {saved && <span className="text-sm text-green-400">保存成功 ✓</span>}
      </div>

      <AvatarPicker
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => void chooseAvatar(url)}
        currentAvatarUrl={avatar || null}
        fallbackLetter={letter}
      />
    </div>
  );
}

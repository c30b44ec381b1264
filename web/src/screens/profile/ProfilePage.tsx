// The signed-in user's name, presence status, bio and avatar at the service.
import { useEffect, useRef, useState } from "react";
import { resolveMediaUrl } from "../../native";
import { useAppStore } from "../../store";
import { STATUS_CHOICES } from "./choices";
import { AvatarButton, inputClass, labelClass, PageHeader, type AvatarPickerComponent } from "./parts";
import { loadProfile, saveProfile, setProfileAvatar } from "./profileActions";
import { errorTextOr, initialOf, statusColour, textOf } from "../../shared";

const DEFAULT_NAME = "墨舟";
const SAVED_MARK_MS = 2000;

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
    void loadProfile(userId).then((profile) => {
      if (!live) return;
      if (profile.bio !== undefined) setBio(profile.bio);
      if (profile.status) setUserStatus(profile.status);
    });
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
    const saved = await setProfileAvatar(userId, url);
    if (saved) setAvatar(saved);
  };

  const save = async () => {
    if (!userId) return;
    setError("");
    setSaved(false);
    setSaving(true);
    try {
      const fields = { name, status: userStatus, bio, avatar, newAvatar: avatarChosen && newAvatar ? newAvatar : null };
      await saveProfile(userId, fields, (serviceAvatar) => {
        if (serviceAvatar) setAvatar(serviceAvatar);
        setAvatarChosen(false);
      });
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

      <StatusChoice />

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

/** The presence status, kept in the page's store as it is chosen; the profile's save sends it with the rest. */
function StatusChoice() {
  const userStatus = useAppStore((s) => s.userStatus);
  const setUserStatus = useAppStore((s) => s.setUserStatus);
  return (
    <>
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
    </>
  );
}

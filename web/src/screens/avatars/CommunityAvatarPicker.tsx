import { useEffect, useState } from "react";
import type { TeamAvatar } from "../../api";
import { ModalFrame } from "../../kit";
import { loadTeamAvatars } from "./avatarsActions";
import { SelectionFooter } from "./SelectionFooter";

export { sortTeamAvatars } from "./avatarsActions";

export interface CommunityAvatarPickerProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (url: string) => void;
  currentAvatar?: string | null;
}

export function CommunityAvatarPicker({ isOpen, onClose, onSelect, currentAvatar }: CommunityAvatarPickerProps) {
  const [selected, setSelected] = useState<string | null>(null);
  const [avatars, setAvatars] = useState<TeamAvatar[]>([]);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (!isOpen) return;
    let live = true;
    setSelected(currentAvatar ?? null);
    setLoading(true);
    void loadTeamAvatars().then((list) => {
      if (!live) return;
      if (list) setAvatars(list);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [isOpen, currentAvatar]);

  return (
    <ModalFrame isOpen={isOpen} onClose={onClose} title="选择头像">
      {loading ? (
        <div className="p-4 text-center text-sm text-gray-500">加载中...</div>
      ) : (
        <div className="grid grid-cols-4 gap-3">
          {avatars.map((a) => (
            <button
              key={a.url}
              type="button"
              aria-pressed={selected === a.url}
              className={`aspect-square overflow-hidden rounded-full border-2 ${
                selected === a.url ? "border-indigo-500" : "border-transparent hover:border-gray-300"
              }`}
              onClick={() => setSelected(a.url)}
            >
              <img src={a.url} alt={a.filename} className="h-full w-full object-cover" />
            </button>
          ))}
        </div>
      )}
      <label className="mt-4 block cursor-pointer text-center text-sm text-indigo-600 hover:underline">
        上传自定义头像
        <input
          type="file"
          accept="image/*"
          className="hidden"
          onChange={(e) => {
            console.log("Upload clicked:", e.target.files?.[0]);
            e.target.value = "";
          }}
        />
      </label>
      <SelectionFooter selected={selected} onSelect={onSelect} onClose={onClose} confirmText="确认选择" />
    </ModalFrame>
  );
}

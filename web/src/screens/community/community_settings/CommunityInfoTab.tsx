// The community settings' profile tab: avatar, name and description, saved together.
import { Camera } from "lucide-react";
import { useState } from "react";
import { initialOf } from "../../../shared";
import { AvatarPickerSlot } from "../sidebar/SidebarDialogs";
import { mediaSrc } from "../../../native";

export interface CommunityInfoForm {
  name: string;
  setName: (v: string) => void;
  description: string;
  setDescription: (v: string) => void;
  avatar: string;
  setAvatar: (v: string) => void;
}

export function CommunityInfoTab({ form, onSave }: { form: CommunityInfoForm; onSave: () => void }) {
  const [pickerOpen, setPickerOpen] = useState(false);
  const avatarSrc = mediaSrc(form.avatar);
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-3">
        <span className="relative">
          <span className="flex h-16 w-16 items-center justify-center overflow-hidden rounded-full bg-indigo-100 text-xl font-semibold text-indigo-600">
            {avatarSrc ? <img src={avatarSrc} alt="" className="h-full w-full object-cover" /> : initialOf(form.name, "?")}
          </span>
          <button
            type="button"
            aria-label="更换头像"
            className="absolute -bottom-1 -right-1 rounded-full bg-white p-1 shadow"
            onClick={() => setPickerOpen(true)}
          >
            <Camera className="h-3.5 w-3.5 text-gray-600" />
          </button>
        </span>
        <span className="text-xs text-gray-500">点击相机图标修改</span>
      </div>
      <label className="text-sm text-gray-700">
        社团名称
        <input className="mt-1 w-full rounded-lg border border-gray-300 px-3 py-2" value={form.name} onChange={(e) => form.setName(e.target.value)} />
      </label>
      <label className="text-sm text-gray-700">
        社团描述
        <textarea
          rows={4}
          className="mt-1 w-full resize-none rounded-lg border border-gray-300 px-3 py-2"
          value={form.description}
          onChange={(e) => form.setDescription(e.target.value)}
        />
      </label>
      <div>
        <button type="button" className="rounded-lg bg-indigo-600 px-4 py-2 text-sm text-white hover:bg-indigo-700" onClick={onSave}>
          保存修改
        </button>
      </div>
      <AvatarPickerSlot
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => {
          form.setAvatar(url);
          setPickerOpen(false);
        }}
        currentAvatar={form.avatar}
      />
    </div>
  );
}

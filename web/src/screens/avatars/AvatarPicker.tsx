import { Upload } from "lucide-react";
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { ModalFrame } from "../../kit";
import { resolveMediaUrl } from "../../native";
import { uploadAvatar } from "./avatarsActions";
import { SelectionFooter } from "./SelectionFooter";
import { TemplateAvatarGrid } from "./TemplateAvatarGrid";

export interface AvatarPickerProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (url: string) => void;
  currentAvatarUrl?: string | null;
  fallbackLetter?: string;
  title?: string;
}

/** Avatar choice for users and bots: a template or an uploaded image. */
export function AvatarPicker({ isOpen, onClose, onSelect, currentAvatarUrl, fallbackLetter, title = "更换头像" }: AvatarPickerProps) {
  const [selected, setSelected] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (isOpen) setSelected(null);
  }, [isOpen]);

  const upload = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (!file) return;
    setUploading(true);
    const url = await uploadAvatar(file);
    if (url) setSelected(url);
    setUploading(false);
  };

  const previewUrl = selected ?? (currentAvatarUrl ? resolveMediaUrl(currentAvatarUrl) : null);

  return (
    <ModalFrame isOpen={isOpen} onClose={onClose} title={title} size="lg">
      <div className="mb-4 flex items-center gap-4">
        <div className="flex h-16 w-16 items-center justify-center overflow-hidden rounded-full bg-indigo-100 text-2xl font-semibold text-indigo-600">
          {previewUrl ? (
            <img src={previewUrl} alt="" className="h-full w-full object-cover" />
          ) : (
            <span data-testid="avatar-fallback">{fallbackLetter || "?"}</span>
          )}
        </div>
        <div className="text-sm text-gray-500">{selected ? "预览" : "当前头像"}</div>
        <button
          type="button"
          className="ml-auto flex items-center gap-1 rounded-lg border border-gray-300 px-3 py-1.5 text-sm text-gray-700 hover:bg-gray-50 disabled:opacity-50"
          disabled={uploading}
          onClick={() => fileInput.current?.click()}
        >
          <Upload className="h-4 w-4" />
          上传图片
        </button>
        <input ref={fileInput} type="file" accept="image/*" className="hidden" onChange={upload} />
      </div>
      <TemplateAvatarGrid selectedUrl={selected} onSelect={setSelected} />
      <SelectionFooter selected={selected} onSelect={onSelect} onClose={onClose} />
    </ModalFrame>
  );
}

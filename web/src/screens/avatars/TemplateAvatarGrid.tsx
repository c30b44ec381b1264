import { useEffect, useMemo, useState } from "react";
import type { BotTemplate } from "../../api";
import { CategoryTabs, type CategoryEntry } from "../../kit";
import { resolveMediaUrl } from "../../native";
import { loadTemplateCategories, loadTemplates } from "./avatarsActions";

export interface TemplateAvatarGridProps {
  selectedUrl: string | null;
  onSelect: (url: string) => void;
}

const PREFERRED_CATEGORY = "基设";

export function isTemplateSelected(selectedUrl: string | null, template: BotTemplate): boolean {
  if (!selectedUrl) return false;
  const path = template.avatar_path;
  return selectedUrl === path || selectedUrl === resolveMediaUrl(path) || selectedUrl.endsWith(path);
}

export function TemplateAvatarGrid({ selectedUrl, onSelect }: TemplateAvatarGridProps) {
  const [templates, setTemplates] = useState<BotTemplate[] | null>(null);
  const [categoryInfo, setCategoryInfo] = useState<CategoryEntry[]>([]);
  const [active, setActive] = useState(PREFERRED_CATEGORY);
  const [broken, setBroken] = useState<Set<string>>(new Set());

  useEffect(() => {
    let live = true;
    void loadTemplates().then((list) => live && setTemplates(list));
    void loadTemplateCategories().then((list) => live && list && setCategoryInfo(list));
    return () => {
      live = false;
    };
  }, []);

  // Only categories with at least one template, in the order the templates name them.
  const shown = useMemo<CategoryEntry[]>(() => {
    const names: string[] = [];
    for (const t of templates ?? []) if (!names.includes(t.category)) names.push(t.category);
    return names.map((name) => categoryInfo.find((c) => c.category === name) ?? { category: name });
  }, [templates, categoryInfo]);

  useEffect(() => {
    if (shown.length > 0 && !shown.some((c) => c.category === active)) setActive(shown[0].category);
  }, [shown, active]);

  if (templates === null) return <div className="p-4 text-sm text-gray-500">加载中...</div>;

  return (
    <div className="flex gap-3">
      <CategoryTabs categories={shown} activeCategory={active} onSelect={setActive} />
      <div className="grid flex-1 grid-cols-5 content-start gap-2" data-testid="template-grid">
        {templates
          .filter((t) => t.category === active && !broken.has(t.avatar_path))
          .map((t) => (
            <button
              key={t.id}
              type="button"
              title={t.name}
              aria-pressed={isTemplateSelected(selectedUrl, t)}
              className={`aspect-square overflow-hidden rounded-full border-2 ${
                isTemplateSelected(selectedUrl, t) ? "border-indigo-500" : "border-transparent hover:border-gray-300"
              }`}
              onClick={() => onSelect(resolveMediaUrl(t.avatar_path))}
            >
              <img
                src={resolveMediaUrl(t.avatar_path)}
                alt={t.name}
                className="h-full w-full object-cover"
                onError={() => setBroken((b) => new Set(b).add(t.avatar_path))}
              />
            </button>
          ))}
      </div>
    </div>
  );
}

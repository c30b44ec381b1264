import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";
import { PERMISSION_LEVEL_INFO, PERMISSION_LEVEL_MARKS, PERMISSION_LEVEL_RIGHTS, permissionLevelLabels } from "../permissions";

/** The five levels, one open at a time; the owner's level starts open. */
export function PermissionLevelGuide() {
  const [open, setOpen] = useState<number | null>(5);
  return (
    <div>
      <h3 className="text-base font-semibold text-gray-900">权限级别说明</h3>
      <p className="mt-1 text-sm text-gray-500">乌玛罗权限共分 5 级，数值越大权力越大。点击展开查看详情。</p>
      <div className="mt-4 flex flex-col gap-2">
        {PERMISSION_LEVEL_INFO.map(({ level, description }) => {
          const expanded = open === level;
          return (
            <div key={level} className="rounded-lg border border-gray-200">
              <button
                type="button"
                aria-expanded={expanded}
                className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm"
                onClick={() => setOpen(expanded ? null : level)}
              >
                <span>{PERMISSION_LEVEL_MARKS[level]}</span>
                <span className="font-semibold text-gray-900">{level} 级</span>
                <span className="flex-1 text-gray-700">{permissionLevelLabels[level]}</span>
                {expanded ? <ChevronDown className="h-4 w-4 text-gray-400" /> : <ChevronRight className="h-4 w-4 text-gray-400" />}
              </button>
              {expanded && (
                <div className="border-t border-gray-100 px-3 py-2 text-sm text-gray-600">
                  <p>{description}</p>
                  <ul className="mt-2 list-disc pl-5">
                    {PERMISSION_LEVEL_RIGHTS[level].map((r) => (
                      <li key={r}>{r}</li>
                    ))}
                  </ul>
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

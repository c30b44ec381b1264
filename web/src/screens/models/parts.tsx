// Pieces the model page's sections share: limits, the provider's name and home page, the badge and the
// button styles.
import type { ReactNode } from "react";
import { homepageOf, shortAddress, webAddress, type ProviderEntry } from "../../native";
import { openHomepage } from "./modelsActions";

export const MAX_CHAT_MODELS = 5;
export const MAX_VIDEO_MODELS = 10;

export const providerName = (id: string, catalogue: readonly ProviderEntry[]) => catalogue.find((p) => p.id === id)?.name ?? id;

export function Homepage({ id, catalogue }: { id: string; catalogue: readonly ProviderEntry[] }) {
  const url = webAddress(homepageOf(id, catalogue));
  if (!url) return null;
  return (
    <span className="text-xs text-gray-400">
      官网：
      <button type="button" className="text-[#8B93FF] hover:underline" onClick={() => openHomepage(url)}>
        {shortAddress(url)}
      </button>
    </span>
  );
}

export function Badge({ children }: { children: ReactNode }) {
  return <span className="rounded bg-[#5865F2] px-1.5 py-0.5 text-[10px] font-semibold text-white">{children}</span>;
}

export const smallButton =
  "rounded px-2.5 py-1 text-xs font-medium text-gray-100 bg-[#4E5058] hover:bg-[#6D6F78] disabled:cursor-not-allowed disabled:opacity-50";
export const primarySmall =
  "flex items-center gap-1 rounded px-3 py-1.5 text-xs font-medium text-white bg-[#5865F2] hover:bg-[#4752C4] disabled:cursor-not-allowed disabled:opacity-50";
export const labelClass = "mb-1.5 block text-xs font-semibold text-gray-700";

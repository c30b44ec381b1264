// The avatar pickers' calls: the community avatars, the bot templates and their categories, and uploading
// a picture; every address comes back ready to show.
import { getBotTemplateCategories, getBotTemplates, getTeamAvatars, uploadBotAvatar, type BotTemplate, type TeamAvatar } from "../../api";
import type { CategoryEntry } from "../../kit";
import { resolveMediaUrl } from "../../native";

/** Sorted by the number their file names carry ("3.png" before "12.png"). */
export function sortTeamAvatars(list: TeamAvatar[]): TeamAvatar[] {
  const number = (a: TeamAvatar) => Number(String(a.filename ?? "").replace(/\.[^.]*$/, ""));
  return [...list].sort((a, b) => number(a) - number(b));
}

/** The community avatars in file-number order; null (logged) when they could not be loaded. */
export async function loadTeamAvatars(): Promise<TeamAvatar[] | null> {
  try {
    const list = await getTeamAvatars();
    return sortTeamAvatars(list ?? []).map((a) => ({ ...a, url: resolveMediaUrl(a.url) }));
  } catch (e) {
    console.error("Failed to load avatars:", e);
    return null;
  }
}

/** The templates; none (logged) when they could not be loaded. */
export async function loadTemplates(): Promise<BotTemplate[]> {
  try {
    return (await getBotTemplates())?.templates ?? [];
  } catch (e) {
    console.error("Failed to load templates:", e);
    return [];
  }
}

function categoryEntry(raw: unknown): CategoryEntry | null {
  if (typeof raw === "string") return { category: raw };
  if (raw && typeof raw === "object" && typeof (raw as CategoryEntry).category === "string") {
    const { category, tips } = raw as CategoryEntry;
    return { category, tips: typeof tips === "string" ? tips : undefined };
  }
  return null;
}

/** The template categories with their tips; null (logged) when they could not be loaded. */
export async function loadTemplateCategories(): Promise<CategoryEntry[] | null> {
  try {
    return ((await getBotTemplateCategories()) ?? []).map(categoryEntry).filter((c): c is CategoryEntry => c !== null);
  } catch (e) {
    console.error("Failed to load template categories:", e);
    return null;
  }
}

/** The uploaded picture's address; null (logged) when the upload failed. */
export async function uploadAvatar(file: File): Promise<string | null> {
  try {
    const { url } = await uploadBotAvatar(file);
    return url ? resolveMediaUrl(url) : null;
  } catch (err) {
    console.error("Avatar upload failed:", err);
    return null;
  }
}

// A community's identity groups at the service: loading, the order, creating (with its name rules),
// editing and deleting.
import { apiClient, type IdentityGroup } from "../../../api";
import { errorText } from "../../../shared";
import { RESERVED_GROUP_NAMES } from "../permissions";

export async function loadGroups(guildId: string): Promise<{ groups: IdentityGroup[] } | { error: string }> {
  try {
    return { groups: await apiClient.getIdentityGroups(guildId) };
  } catch (e) {
    return { error: errorText(e) || "加载身份组失败" };
  }
}

/** Stores a new order; `onFailure` runs when the service refused it. */
export function reorderGroups(guildId: string, ordered: IdentityGroup[], onFailure: () => void): void {
  apiClient
    .reorderIdentityGroups(
      guildId,
      ordered.map((g) => String(g.id)),
    )
    .catch((e: unknown) => {
      console.error("[IdentityGroupEditor] Reorder failed:", e);
      onFailure();
    });
}

export async function deleteGroup(guildId: string, id: string): Promise<void> {
  try {
    await apiClient.deleteIdentityGroup(guildId, id);
  } catch (e) {
    console.error("[IdentityGroupEditor] Delete failed:", e);
  }
}

/** Creates a group; the error text to show, or null. Names are unique and never a default group's. */
export async function createGroup(guildId: string, existing: IdentityGroup[], name: string, color: string): Promise<string | null> {
  if (!name) return "请输入身份组名称";
  if (RESERVED_GROUP_NAMES.includes(name)) return "该名称为默认身份组，不可使用";
  if (existing.some((g) => g.name === name)) return "身份组名称不可重复";
  try {
    await apiClient.createIdentityGroup(guildId, { name, color });
    return null;
  } catch (e) {
    return errorText(e) || "创建失败";
  }
}

/** Saves a group's name and colour; the error text to show, or null. */
export async function updateGroup(guildId: string, id: string, name: string, color: string): Promise<string | null> {
  if (!name) return "请输入身份组名称";
  try {
    await apiClient.updateIdentityGroup(guildId, id, { name, color });
    return null;
  } catch (e) {
    return errorText(e) || "修改失败";
  }
}

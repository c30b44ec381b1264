// What a member's menu does at the service; each step answers the outcome its host shows.
import { apiClient, type IdentityGroup } from "../../api";
import type { MemberFeedback } from "./permissions";

export async function removeFromChannel(channelId: string, memberId: string): Promise<MemberFeedback> {
  try {
    await apiClient.removeChannelMember(channelId, memberId);
    return { type: "removedChannel", memberId };
  } catch {
    return { type: "error", message: "移出频道失败" };
  }
}

export async function removeFromCommunity(serverId: string, memberId: string): Promise<MemberFeedback> {
  try {
    await apiClient.removeMember(serverId, memberId);
    return { type: "removedCommunity", memberId };
  } catch {
    return { type: "error", message: "移出社团失败" };
  }
}

export async function setMemberLevel(serverId: string, memberId: string, level: number): Promise<MemberFeedback> {
  try {
    await apiClient.updateMemberPermission(serverId, memberId, level);
    return { type: "permissionChanged", memberId };
  } catch {
    return { type: "error", message: "更改权限失败" };
  }
}

export async function setMemberGroup(serverId: string, memberId: string, g: IdentityGroup): Promise<MemberFeedback> {
  try {
    await apiClient.updateMemberIdentityGroup(serverId, memberId, String(g.id));
    return { type: "identityGroupChanged", memberId, identityGroupId: String(g.id), identityGroupName: g.name, identityGroupColor: g.color ?? "" };
  } catch {
    return { type: "error", message: "更改身份组失败" };
  }
}

/** The community's identity groups; none when the call fails. */
export function loadIdentityGroups(serverId: string): Promise<IdentityGroup[]> {
  return apiClient.getIdentityGroups(serverId).catch(() => []);
}

// What the friends, notification and support screens make of the service's answers.
import type { ApiConversation, WireFriend } from "../../api";
import type { Conversation } from "../../store";
import { idText, isRecord } from "../../shared";

export interface Friend {
  id: string;
  userId: string;
  friendshipId: string;
  username: string;
  avatar?: string;
  isOnline: boolean;
}

export interface BlockedUser {
  id: string;
  username: string;
  avatar?: string;
}

export interface StaffMember {
  bot_id: string;
  bot_name?: string;
  avatar_url?: string;
  member_type?: string;
  online_status?: string;
}

const picture = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

/**
 * The friend cards of a `getFriends` answer. The service may list one friendship twice (once per side);
 * the first entry of a person wins, and an entry that names nobody is dropped.
 */
export function buildFriendList(entries: readonly WireFriend[]): Friend[] {
  const seen = new Set<string>();
  const friends: Friend[] = [];
  for (const e of entries) {
    if (!isRecord(e)) continue;
    const user = isRecord(e.user) ? e.user : {};
    const key = [user.id, e.friendship_id, e.id, e.userId].map(idText).find((k) => k !== "");
    if (key === undefined || seen.has(key)) continue;
    seen.add(key);
    const id = idText(user.id) || idText(e.friendship_id);
    friends.push({
      id,
      userId: id,
      friendshipId: idText(e.friendship_id),
      username: idText(user.username) || "Unknown",
      avatar: picture(user.avatar),
      isOnline: user.online_status === "online",
    });
  }
  return friends;
}

/** The block list as a `getBlockedUsers` answer gives it; anything but a list is an empty one. */
export function buildBlockedList(answer: unknown): BlockedUser[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isRecord).map((e) => ({ id: idText(e.id), username: idText(e.username) || "Unknown", avatar: picture(e.avatar) }));
}

/** The search of the friends page: the name or the id contains the text, letter case aside. */
export function matchesSearch(person: { id: string; username: string }, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === "" || person.username.toLowerCase().includes(q) || person.id.toLowerCase().includes(q);
}

/**
 * The id under which a sent friend request can be cancelled: the service's own (`id` or `request_id`, at the
 * top of the answer or in its `data`); only an answer without one falls back to the time of sending.
 */
/**
 * The requests among `sent` that the service lists as accepted: matched by request id, or by the addressee
 * when the id was never learnt (the send's answer held none).
 */
export function acceptedRequests(answer: unknown, sent: { id: string; userId: string }[]): Set<string> {
  const entries = (Array.isArray(answer) ? answer : isRecord(answer) && Array.isArray(answer.data) ? answer.data : []).filter(isRecord);
  const accepted = new Set<string>();
  for (const r of sent) {
    const byId = entries.find((e) => idText(e.request_id) === r.id || idText(e.id) === r.id);
    const entry = byId ?? entries.find((e) => idText(e.to_user_id) === r.userId && e.status === "accepted");
    if (entry?.status === "accepted") accepted.add(r.id);
  }
  return accepted;
}

export function sentRequestId(answer: unknown, sentAt: number): string {
  const places = isRecord(answer) ? [answer.data, answer] : [];
  for (const place of places) {
    if (!isRecord(place)) continue;
    for (const key of ["id", "request_id"]) {
      const id = idText(place[key]);
      if (id !== "") return id;
    }
  }
  return String(sentAt);
}

/** What a failed friend request tells the user. */
export function friendRequestError(message: string): string {
  if (message.includes("already exists") || message.includes("已存在")) return "已发送过好友请求，请等待对方通过";
  return message || "发送请求失败，请重试";
}

/** A staff member's shown name: its own, else "客服" and the last two characters of its id. */
export function staffName(member: StaffMember): string {
  return member.bot_name || `客服${Array.from(idText(member.bot_id)).slice(-2).join("")}`;
}

/** The `/api/staff` answer split into people and bots, each in the service's order. */
export function splitStaff(answer: unknown): { humans: StaffMember[]; bots: StaffMember[] } {
  const list = Array.isArray(answer) ? answer.filter((m): m is StaffMember => isRecord(m) && idText(m.bot_id) !== "") : [];
  return { humans: list.filter((m) => m.member_type === "human"), bots: list.filter((m) => m.member_type !== "human") };
}

/** A reloaded conversation list: conversations not known yet first, then the known ones as they were. */
export function withNewConversations(fresh: readonly ApiConversation[], known: readonly Conversation[]): Conversation[] {
  const held = new Set(known.map((c) => c.id));
  return [...fresh.filter((c) => !held.has(c.id)), ...known];
}

/** A time of the service as local date and time; what cannot be read is shown as it came. */
export function localDateTime(value: string | undefined): string {
  if (!value) return "";
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? value : d.toLocaleString("zh-CN");
}

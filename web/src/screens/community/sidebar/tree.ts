// The community tree as the sidebar works on it: the flat list of its rows and the reorders of channels and
// communities.
import type { WireChannel } from "../../../api";
import { type ChannelNode, type Community, isCategory } from "../../../store";

export interface FlatEntry {
  type: "group" | "category";
  channel: { id: string; name: string; type: string };
  parentCategory?: string;
}

/** Every top-level channel in stored order, then each category followed by its children. */
export function flattenTree(community: Community | undefined): FlatEntry[] {
  const nodes = community?.channels ?? [];
  const entry = (n: ChannelNode, type: FlatEntry["type"], parentCategory?: string): FlatEntry => ({
    type,
    channel: { id: n.id, name: n.name, type: n.type ?? type },
    ...(parentCategory ? { parentCategory } : {}),
  });
  const out: FlatEntry[] = nodes.filter((n) => !isCategory(n)).map((n) => entry(n, "group"));
  for (const cat of nodes.filter(isCategory)) {
    out.push(entry(cat, "category"));
    for (const child of cat.channels ?? []) out.push(entry(child, "group", cat.id));
  }
  return out;
}

/** Moves `from` to the index `to` had before the move: downwards it lands after the target, upwards before. */
export function moveTo<T>(list: T[], from: number, to: number): T[] {
  const out = [...list];
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

/**
 * The community's channels after dropping `draggedId` onto `targetId`, or null when nothing moves. A channel
 * keeps its category: only its order within its own group changes.
 */
export function reorderChannels(community: Community, draggedId: string, targetId: string): ChannelNode[] | null {
  if (draggedId === targetId) return null;
  const entries = flattenTree(community).filter((e) => e.type !== "category");
  const from = entries.findIndex((e) => e.channel.id === draggedId);
  const to = entries.findIndex((e) => e.channel.id === targetId);
  if (from < 0 || to < 0) return null;
  const stored = new Map<string, ChannelNode>();
  for (const n of community.channels) {
    stored.set(n.id, n);
    for (const c of n.channels ?? []) stored.set(c.id, c);
  }
  const top: ChannelNode[] = [];
  const buckets = new Map<string, ChannelNode[]>();
  for (const e of moveTo(entries, from, to)) {
    const node = stored.get(e.channel.id) ?? { id: e.channel.id, name: e.channel.name, type: e.channel.type };
    if (e.parentCategory) buckets.set(e.parentCategory, [...(buckets.get(e.parentCategory) ?? []), node]);
    else top.push(node);
  }
  const categories = community.channels.filter(isCategory).map((c) => ({ ...c, channels: buckets.get(c.id) ?? [] }));
  return [...top, ...categories];
}

/** The tree with the channel moved into `categoryId` (appended), or to the end of the top level for none. */
export function moveToCategory(nodes: ChannelNode[], channelId: string, categoryId: string): ChannelNode[] {
  let moved: ChannelNode | undefined;
  const without = nodes
    .filter((n) => {
      if (n.id !== channelId) return true;
      moved = n;
      return false;
    })
    .map((n) => {
      const child = n.channels?.find((c) => c.id === channelId);
      if (!child) return n;
      moved = child;
      return { ...n, channels: n.channels!.filter((c) => c.id !== channelId) };
    });
  if (!moved) return nodes;
  const placed: ChannelNode = { ...moved, category_id: categoryId || null };
  const target = categoryId ? without.find((n) => n.id === categoryId && isCategory(n)) : undefined;
  if (!target) return [...without, placed];
  return without.map((n) => (n === target ? { ...n, channels: [...(n.channels ?? []), placed] } : n));
}

/** Ids of every channel ("group") in the tree, however deep. */
export function groupChannelIds(nodes: WireChannel[]): string[] {
  const out: string[] = [];
  for (const n of nodes) {
    if ((n.type || n.channel_type) === "group") out.push(n.id);
    if (Array.isArray(n.channels)) out.push(...groupChannelIds(n.channels));
  }
  return out;
}

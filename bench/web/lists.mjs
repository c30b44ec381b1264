#!/usr/bin/env node
// The message list, the member list and the conversation list of the messages view with long contents, in
// headless chromium against the stand-in community service, each against a peer: the same rows (the same
// components) drawn all at once without windowing, in the same page. Prints, per list: the time from the store holding the rows to the first
// painted frame (median over rounds, and the median of per-round peer/windowed ratios), the rows in the page,
// and the 95th-percentile frame time while scrolling from the bottom to the top.
//   node bench/web/lists.mjs [--rounds N] [--messages N] [--members N] [--conversations N] [--scroll-seconds S]
// Needs the built pages (cd web && npm run build) and the stand-in's packages (scripts/setup).
import { parseArgs } from "node:util";
import { launch } from "../../web/e2e/harness/launch.mjs";
import { asUser, signIn, startCommunity } from "../../web/e2e/harness/community.mjs";

const { values } = parseArgs({
  options: {
    rounds: { type: "string", default: "5" },
    messages: { type: "string", default: "10000" },
    members: { type: "string", default: "5000" },
    conversations: { type: "string", default: "1000" },
    "scroll-seconds": { type: "string", default: "20" },
  },
});
const ROUNDS = Number(values.rounds);
const MESSAGES = Number(values.messages);
const MEMBERS = Number(values.members);
const CONVERSATIONS = Number(values.conversations);
const SCROLL_S = Number(values["scroll-seconds"]);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const service = await startCommunity(["--fixture", "screens"]);
let app;
try {
  // Inputs are prepared outside every timed window: the service's rows fetched once, handed to the page.
  await asUser(service, "100001", "DELETE", "/api/channels/g1001/messages");
  await service.control("seed-messages", { channel_id: "g1001", count: MESSAGES, step_ms: 1000, sender_ids: ["100002", "210000001", "100003"] });
  await service.control("seed-members", { channel_id: "g1001", count: MEMBERS });
  const history = (await asUser(service, "100001", "GET", `/api/messages/sync?channel_id=g1001&limit=${MESSAGES}`)).messages;
  const members = (await asUser(service, "100001", "GET", "/api/channels/g1001/members")).data;

  app = await launch({ localStorage: { "corvel-gateway": JSON.stringify({ apiUrl: service.base }) } });
  const { page } = app;
  await app.open("/");
  await signIn(page, "100001");
  await page.getByTestId("message-input").waitFor();
  await page.getByTestId("member-scroll").waitFor();

  // Direct messages as the list holds them, every fifth with a bot; newest first only after the list sorts.
  const conversations = Array.from({ length: CONVERSATIONS }, (_, i) => {
    const bot = i % 5 === 0;
    const friendId = bot ? String(300000000 + i) : String(400000 + i);
    return {
      id: bot ? `${friendId}99100001` : `99100001${friendId}`, friendId, friendName: bot ? `机器人 ${i}` : `用户 ${i}`,
      avatar: i % 3 === 0 ? "" : `/avatars/u${i}.png`, lastMessage: `最后一条消息 ${i}`,
      lastMessageAt: 1767700000000 + ((i * 7919) % CONVERSATIONS) * 1000, unreadCount: i % 150, creator_id: i % 2 ? "100001" : friendId,
    };
  });

  await page.evaluate(
    ([wireMessages, wireMembers, conversationList]) => {
      window.__bench = {
        conversations: conversationList,
        messages: wireMessages.map((m) => ({
          id: String(m.id), senderId: m.senderId, senderName: m.senderName, senderAvatar: m.senderAvatar || undefined,
          senderType: m.senderType, content: m.content, timestamp: m.timestamp, mentionedIds: [], mentions: [],
        })),
        members: wireMembers.map((m) => ({
          id: m.member_id, name: m.name || "账号不存在", memberType: m.member_type, status: "online", avatar: m.avatar || undefined,
          permissionLevel: m.permission_level, identityGroupId: m.identity_group_id, identityGroupName: m.identity_group_name,
          identityGroupColor: m.identity_group_color, identityGroupSortOrder: m.identity_group_sort_order,
        })),
        painted: () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))),
        // A stand-in for the list's own column: same place, same width, over everything.
        peerBox(like) {
          const box = like.getBoundingClientRect();
          const el = document.createElement("div");
          el.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;overflow-y:auto;z-index:9999;background:#313338`;
          document.body.appendChild(el);
          return el;
        },
      };
    },
    [history, members, conversations],
  );

  // Per list: its scrolling element, its rows, and how the store is filled and emptied.
  await page.evaluate(() => {
    const b = window.__bench;
    const store = window.__ulmaroTest.store;
    b.lists = {
      messages: {
        scroller: "[data-testid=message-scroll]",
        row: "[data-status]",
        rows: () => b.messages,
        put: (list) => store.getState().batchAddServerMessages("g1001", list),
        empty: () => store.setState((s) => ({ serverMessages: { ...s.serverMessages, g1001: [] } })),
      },
      members: {
        scroller: "[data-testid=member-scroll]",
        row: "[data-testid^=member-]",
        rows: () => b.members,
        put: (list) => store.getState().setMembers(list),
        empty: () => store.getState().setMembers([]),
      },
      conversations: {
        scroller: "[data-testid=dm-scroll]",
        row: "[data-testid^=dm-row-]",
        rows: () => b.conversations,
        put: (list) => store.getState().setDMChannels(list),
        empty: () => store.getState().setDMChannels([]),
      },
    };
  });

  // One first paint: "windowed" through the store and the real list, "peer" through the plain rows.
  const firstPaint = (kind, variant) =>
    page.evaluate(
      async ([kind, variant]) => {
        const b = window.__bench;
        const hooks = window.__ulmaroTest;
        const list = b.lists[kind];
        const scroller = () => document.querySelector(list.scroller);
        if (variant === "windowed") {
          list.empty();
          await b.painted();
          const t0 = performance.now();
          list.put(list.rows());
          await b.painted();
          const ms = performance.now() - t0;
          const rows = scroller().querySelectorAll(list.row).length;
          return { ms, rows };
        }
        list.put(list.rows());
        await b.painted();
        const el = b.peerBox(scroller());
        const t0 = performance.now();
        hooks.renderAllRows(kind, el);
        await b.painted();
        const ms = performance.now() - t0;
        const rows = el.children.length;
        hooks.clearAllRows();
        el.remove();
        await b.painted();
        return { ms, rows };
      },
      [kind, variant],
    );

  // Frame times while the list is scrolled from its bottom to its top over `seconds`.
  const scrollFrames = (kind, variant, seconds) =>
    page.evaluate(
      async ([kind, variant, seconds]) => {
        const b = window.__bench;
        const hooks = window.__ulmaroTest;
        hooks.store.getState().setSyncHasMoreOld(false);
        const own = document.querySelector(b.lists[kind].scroller);
        let el = own;
        if (variant === "peer") {
          el = b.peerBox(own);
          hooks.renderAllRows(kind, el);
        }
        el.scrollTop = el.scrollHeight;
        await b.painted();
        const frames = [];
        await new Promise((done) => {
          const start = performance.now();
          let last = start;
          const step = (now) => {
            frames.push(now - last);
            last = now;
            const f = Math.min(1, (now - start) / (seconds * 1000));
            el.scrollTop = (el.scrollHeight - el.clientHeight) * (1 - f);
            if (f < 1) requestAnimationFrame(step);
            else done();
          };
          requestAnimationFrame(step);
        });
        if (variant === "peer") {
          hooks.clearAllRows();
          el.remove();
        }
        frames.shift();
        frames.sort((a, c) => a - c);
        return frames[Math.floor(frames.length * 0.95)] ?? 0;
      },
      [kind, variant, seconds],
    );

  for (const kind of ["messages", "members", "conversations"]) {
    const count = { messages: MESSAGES, members: MEMBERS, conversations: CONVERSATIONS }[kind];
    if (kind === "conversations") {
      // The messages view, with only the prepared direct messages in it.
      await page.getByRole("button", { name: "消息", exact: true }).click();
      await page.getByTestId("dm-channel-list").waitFor();
      await page.evaluate(() => window.__ulmaroTest.store.getState().setGroupChannels([]));
    }
    const windowed = [];
    const peer = [];
    const ratios = [];
    let rows = { windowed: 0, peer: 0 };
    for (let r = 0; r < ROUNDS; r++) {
      // Sides interleaved, the order swapped every round.
      const order = r % 2 ? ["peer", "windowed"] : ["windowed", "peer"];
      const got = {};
      for (const variant of order) got[variant] = await firstPaint(kind, variant);
      windowed.push(got.windowed.ms);
      peer.push(got.peer.ms);
      ratios.push(got.peer.ms / got.windowed.ms);
      rows = { windowed: Math.max(rows.windowed, got.windowed.rows), peer: got.peer.rows };
    }
    console.log(`${kind} (${count} rows)`);
    console.log(`  first paint: windowed ${fmt(median(windowed))}, peer ${fmt(median(peer))}, peer/windowed ${median(ratios).toFixed(1)}x (target: windowed <= 250 ms, ratio >= 5x)`);
    console.log(`  rows in the page: windowed ${rows.windowed}, peer ${rows.peer} (target: <= ~150)`);
    if (SCROLL_S > 0) {
      const p95w = await scrollFrames(kind, "windowed", SCROLL_S);
      const p95p = await scrollFrames(kind, "peer", SCROLL_S);
      console.log(`  scroll bottom to top in ${SCROLL_S} s, p95 frame: windowed ${fmt(p95w)}, peer ${fmt(p95p)} (target: windowed < 33 ms)`);
    }
  }
} finally {
  await app?.close();
  await service.stop();
}

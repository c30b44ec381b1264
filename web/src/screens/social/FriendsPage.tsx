import { Search, UserPlus } from "lucide-react";
import { useCallback, useState, type MouseEvent } from "react";
import { ContextMenu, ContextMenuItem } from "../../kit";
import { AddFriendDialog } from "./AddFriendDialog";
import { useFriendLists } from "./friendLists";
import { copyId, openFriendDM } from "./socialActions";
import { matchesSearch } from "./model";
import { Avatar, Loading } from "./parts";

export interface FriendsPageProps {
  userId?: string;
}

type Tab = "friends" | "blocked";
interface Menu {
  x: number;
  y: number;
  tab: Tab;
  id: string;
}

/** Settings section "friends": the friends and the block list of the signed-in user. */
export function FriendsPage({ userId }: FriendsPageProps) {
  const { loading, friends, blocked, remove, block, unblock } = useFriendLists(userId);
  const [tab, setTab] = useState<Tab>("friends");
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [addOpen, setAddOpen] = useState(false);

  const closeMenu = useCallback(() => setMenu(null), []);

  const switchTab = (next: Tab) => {
    setTab(next);
    setSelected(null);
  };

  const openMenu = (e: MouseEvent, which: Tab, id: string) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, tab: which, id });
  };

  const shownFriends = friends.filter((f) => matchesSearch(f, query));
  const shownBlocked = blocked.filter((b) => matchesSearch(b, query));
  const searching = query.trim() !== "";
  const menuFriend = menu?.tab === "friends" ? friends.find((f) => f.id === menu.id) : undefined;
  const menuBlocked = menu?.tab === "blocked" ? blocked.find((b) => b.id === menu.id) : undefined;
  const act = (run: () => Promise<void>) => {
    setMenu(null);
    void run();
  };

  const tabButton = (which: Tab, label: string, count: number) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === which}
      className={`border-b-2 px-1 pb-2 text-sm ${tab === which ? "border-[#5865F2] text-white" : "border-transparent text-gray-400 hover:text-gray-200"}`}
      onClick={() => switchTab(which)}
    >
      {`${label} · ${count}`}
    </button>
  );

  return (
    <div data-testid="friends-page">
      <div className="mb-4 flex items-center justify-between">
        <h2 className="text-xl font-semibold text-white">
          我的好友{friends.length > 0 && <span className="ml-1 text-gray-400">({friends.length})</span>}
        </h2>
        <button
          type="button"
          className="flex items-center gap-1.5 rounded bg-[#5865F2] px-3 py-1.5 text-sm text-white hover:bg-[#4752C4]"
          onClick={() => setAddOpen(true)}
        >
          <UserPlus className="h-4 w-4" />
          添加好友
        </button>
      </div>
      <div role="tablist" className="mb-4 flex gap-6 border-b border-[#3F4147]">
        {tabButton("friends", "好友", friends.length)}
        {tabButton("blocked", "黑名单", blocked.length)}
      </div>
      <label className="mb-4 flex items-center gap-2 rounded bg-[#1E1F22] px-3 py-2">
        <Search className="h-4 w-4 text-gray-400" />
        <input
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          placeholder="搜索好友..."
          className="flex-1 bg-transparent text-sm text-gray-100 outline-none placeholder:text-gray-400"
        />
      </label>
      {loading ? (
        <Loading />
      ) : tab === "friends" ? (
        shownFriends.length === 0 ? (
          <p className="py-10 text-center text-sm text-gray-400">{searching ? "未找到匹配的好友" : "暂无好友，点击上方按钮添加"}</p>
        ) : (
          <div className={PERSON_GRID} data-testid="friend-list">
            {shownFriends.map((f) => (
              <PersonCard
                key={f.id}
                id={f.id}
                name={f.username}
                avatar={f.avatar}
                online={f.isOnline}
                selected={selected === f.id}
                onSelect={() => setSelected(f.id)}
                onMenu={(e) => openMenu(e, "friends", f.id)}
              />
            ))}
          </div>
        )
      ) : shownBlocked.length === 0 ? (
        <p className="py-10 text-center text-sm text-gray-400">{searching ? "未找到匹配的用户" : "黑名单为空"}</p>
      ) : (
        <div className={PERSON_GRID} data-testid="blocked-list">
          {shownBlocked.map((b) => (
            <PersonCard
              key={b.id}
              id={b.id}
              name={b.username}
              avatar={b.avatar}
              note="已拉黑"
              selected={selected === b.id}
              onSelect={() => setSelected(b.id)}
              onMenu={(e) => openMenu(e, "blocked", b.id)}
            />
          ))}
        </div>
      )}
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={closeMenu}>
          {menuFriend && (
            <>
              <ContextMenuItem onClick={() => act(() => openFriendDM(menuFriend))}>发送私信</ContextMenuItem>
              <ContextMenuItem danger onClick={() => act(() => remove(menuFriend))}>
                解除好友
              </ContextMenuItem>
              <ContextMenuItem danger onClick={() => act(() => block(menuFriend))}>
                拉黑
              </ContextMenuItem>
              <ContextMenuItem onClick={() => act(() => copyId(menuFriend.id))}>复制ID</ContextMenuItem>
            </>
          )}
          {menuBlocked && (
            <>
              <ContextMenuItem onClick={() => act(() => unblock(menuBlocked))}>取消拉黑</ContextMenuItem>
              <ContextMenuItem onClick={() => act(() => copyId(menuBlocked.id))}>复制ID</ContextMenuItem>
            </>
          )}
        </ContextMenu>
      )}
      <AddFriendDialog isOpen={addOpen} onClose={() => setAddOpen(false)} />
    </div>
  );
}

interface PersonCardProps {
  id: string;
  name: string;
  avatar?: string;
  online?: boolean;
  note?: string;
  selected: boolean;
  onSelect: () => void;
  onMenu: (e: MouseEvent) => void;
}

// Five cards to a row, fewer where a fifth of the row is narrower than a card needs (a small window).
const PERSON_GRID = "grid grid-cols-[repeat(auto-fill,minmax(max(7.5rem,calc((100%_-_3rem)/5)),1fr))] gap-3";

function PersonCard({ id, name, avatar, online, note, selected, onSelect, onMenu }: PersonCardProps) {
  return (
    <button
      type="button"
      data-person={id}
      aria-pressed={selected}
      className={`flex min-w-0 flex-col items-center gap-1.5 rounded-lg p-3 text-center ${
        selected ? "bg-[#404249] ring-2 ring-[#5865F2]" : "bg-[#2B2D31] hover:bg-[#35373C]"
      }`}
      onClick={onSelect}
      onContextMenu={onMenu}
    >
      <Avatar name={name} avatar={avatar} size="h-12 w-12 text-lg" online={online} />
      <span className="w-full truncate text-sm font-medium text-white">{name}</span>
      <span className="w-full truncate text-xs text-gray-400">{id}</span>
      {note && <span className="text-xs text-rose-400">{note}</span>}
    </button>
  );
}

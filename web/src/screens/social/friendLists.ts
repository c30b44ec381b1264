// The friends and the block list of the signed-in user, and the changes made to them from the friends page.
import { useEffect, useState } from "react";
import { type BlockedUser, type Friend } from "./model";
import { blockFriend, loadFriendLists, removeFriend, unblockUser } from "./socialActions";

export function useFriendLists(userId: string | undefined) {
  const [loading, setLoading] = useState(false);
  const [friends, setFriends] = useState<Friend[]>([]);
  const [blocked, setBlocked] = useState<BlockedUser[]>([]);

  useEffect(() => {
    if (!userId) return;
    let live = true;
    setLoading(true);
    void loadFriendLists(userId).then((lists) => {
      if (!live) return;
      setFriends(lists.friends);
      setBlocked(lists.blocked);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [userId]);

  const remove = async (friend: Friend) => {
    if (await removeFriend(userId, friend)) setFriends((list) => list.filter((f) => f !== friend));
  };
  const block = async (friend: Friend) => {
    if (!userId || !(await blockFriend(userId, friend))) return;
    setFriends((list) => list.filter((f) => f !== friend));
    setBlocked((list) => [...list, { id: friend.userId, username: friend.username, avatar: friend.avatar }]);
  };
  const unblock = async (user: BlockedUser) => {
    if (userId && (await unblockUser(userId, user))) setBlocked((list) => list.filter((b) => b !== user));
  };

  return { loading, friends, blocked, remove, block, unblock };
}

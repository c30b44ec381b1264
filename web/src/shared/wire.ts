// Records that the REST client hands on and the store keeps as they came: one declaration serves both.

export interface WireCommunity {
  id: string;
  name: string;
  avatar?: string;
  owner_id?: string;
  [key: string]: unknown;
}

/** A community with the user's role and permission level, from the guild list or from ownership. */
export interface CommunityWithRole extends WireCommunity {
  role: string;
  permission_level: number;
}

/** A category or channel of a community's tree as the store keeps it; a category may list its `channels`. */
export interface ChannelNode {
  id: string;
  name: string;
  type?: string;
  channel_type?: string;
  category_id?: string | null;
  description?: string;
  allow_bot_at_members?: boolean;
  unreadCount?: number;
  channels?: ChannelNode[];
}

/** A tree node as the service sends it, with whatever else it carries. */
export interface WireChannel extends ChannelNode {
  channels?: WireChannel[];
  [key: string]: unknown;
}

/** A community as the side column draws it: the service's record with its channel tree. */
export interface Community {
  id: string;
  name: string;
  icon?: string;
  description?: string;
  owner_id?: string;
  role?: string;
  permission_level?: number;
  channels: ChannelNode[];
}

/** A friend as the service lists it: the person in `user`, with the friendship's id. */
export interface WireFriend {
  id?: string;
  userId?: string;
  friendship_id?: string;
  user?: { id?: string; username?: string; avatar?: string | null; online_status?: string };
}

/** A friend request or another notice; `data` holds the request's details. */
export interface WireNotification {
  id: string | number;
  type?: string;
  isRead?: boolean;
  createdAt?: string;
  data?: {
    request_id?: string;
    from_user_id?: string;
    from_user_name?: string;
    from_user_avatar?: string;
    message?: string;
    created_at?: string;
  };
  [key: string]: unknown;
}

// The community service's records as the REST client hands them on, and the bodies it sends. Keys are as
// the service sends them (snake_case) unless a method maps them; the fields named here are those the pages
// read, and the service may send more. Other folders keep their own shapes; these only have to fit them.

/** A list the service sends either bare or inside `data`. */
export type ListAnswer<T> = T[] | { data?: T[] };

// Records the store keeps as they came, declared once for both.
export type { WireCommunity, CommunityWithRole, WireChannel, WireFriend, WireNotification } from "../shared";
import type { MessageMention, WireMention } from "../shared";

// ---- sign-in and registration ----------------------------------------------------------------------

/** The signed-in user as the service describes it. */
export interface WireUser {
  id: string;
  username?: string;
  name?: string;
  avatar?: string;
  [key: string]: unknown;
}

export interface AuthSession {
  token: string;
  user: WireUser;
}

export interface VerifyMethod {
  type: string;
  target?: string | null;
  masked_target?: string;
}

/** The answer to a sign-in from a device the account has not used: a code must be confirmed first. */
export interface DeviceChallenge {
  requires_2fa: true;
  challenge_token: string;
  available_methods: VerifyMethod[];
  default_method?: string;
}

export type LoginAnswer = AuthSession | DeviceChallenge;

export interface LoginBody {
  login_type: "email" | "phone" | "id";
  account: string;
  password?: string;
  code?: string;
  machine_hash?: string;
  device_name?: string;
  device_os?: string;
}

export interface RegisterBody {
  phone: string;
  password: string;
  code: string;
  invite_code: string;
  machine_hash?: string;
}

export interface PhoneCheck {
  registered?: boolean;
}

export interface InviteCheck {
  valid?: boolean;
  message?: string;
}

// ---- account, profile and presence -----------------------------------------------------------------

export interface DeviceSessionBody {
  machine_hash: string;
  os: string;
  device_name: string;
}

export interface XpAnswer {
  exp?: number;
  level?: number;
  title?: string;
  xp_in_level?: number;
  xp_for_level?: number;
}

export interface UserProfile {
  bio?: string;
  status?: string;
  [key: string]: unknown;
}

export interface ProfileBody {
  username?: string;
  status?: string;
  bio?: string;
}

// ---- communities, identity groups and channels -----------------------------------------------------

export interface GuildEntry {
  id: string;
  role?: string;
  permission_level?: number;
}

export interface CommunityBody {
  name?: string;
  avatar?: string;
}

export interface CommunityMember {
  user_id: string;
  username?: string;
  name?: string;
  role?: string;
  user_type?: string;
  online_status?: string;
  [key: string]: unknown;
}

export interface Invitation {
  invite_code?: string;
  expire_at?: string;
}

export interface IdentityGroup {
  id: string;
  name: string;
  color?: string;
  [key: string]: unknown;
}

export interface IdentityGroupBody {
  name?: string;
  color?: string;
}

export interface ChannelBody {
  name?: string;
  description?: string;
  category_id?: string | null;
  allow_bot_at_members?: boolean;
}

export interface ChannelMember {
  member_id?: string;
  user_id?: string;
  name?: string;
  username?: string;
  member_type?: string;
  avatar?: string | null;
  permission_level?: number;
  identity_group_id?: string | number | null;
  identity_group_name?: string | null;
  identity_group_color?: string | null;
  identity_group_sort_order?: number | null;
  online_status?: string;
  [key: string]: unknown;
}

export interface ChannelMembersBody {
  user_ids?: string[];
  bot_ids?: string[];
  role_ids?: string[];
}

export interface MemberCheck {
  checked?: string[];
}

// ---- messages --------------------------------------------------------------------------------------

/** A message of the history, with the keys the service sends it under. */
export interface ApiSyncedMessage {
  id: string;
  senderId: string;
  senderName?: string;
  senderAvatar?: string;
  senderType?: string;
  content: string;
  timestamp: number;
  quotedId?: string | null;
  mentionedIds?: string[] | string;
  userXp?: number | null;
  mentions: MessageMention[];
}

/** A message of the history before its mentions are mapped. */
export type WireSyncedMessage = Omit<ApiSyncedMessage, "mentions"> & { mentions?: WireMention[] };

export interface SyncPage {
  messages: ApiSyncedMessage[];
  has_more: boolean;
}

export interface OutgoingMessage {
  channelId: string;
  id?: string;
  content: string;
  senderId: string;
  senderName?: string;
  senderType?: string;
  quotedId?: string | null;
  mentionedIds?: string[];
  mentions?: MessageMention[];
}

export interface SentMessage {
  id: string;
  sender_xp?: number;
  sender_level?: number;
}

export interface ApiPolledMessage {
  id: string;
  senderId: string;
  senderName: string;
  content: string;
  timestamp: number;
  senderType?: string;
}

/** A message of the older listing and the poll, as sent. */
export interface WirePolledMessage {
  id: string;
  sender_id: string;
  sender_name?: string;
  sender_type?: string;
  content: string;
  timestamp?: number | string;
  created_at?: number | string;
}

// ---- direct messages and group chats ---------------------------------------------------------------

/** A direct message or group chat as the pages keep it; `lastMessageAt` is always milliseconds. */
export interface ApiConversation {
  id: string;
  friendId?: string;
  friendName?: string;
  avatar?: string;
  lastMessage?: string;
  lastMessageAt?: number;
  unreadCount?: number;
  creator_id?: string;
  member_count?: number;
}

/** An entry of the direct-message list or the group list, as sent. */
export interface WireConversation {
  id: string;
  peer_id?: string;
  friendId?: string;
  display_name?: string;
  display_avatar?: string;
  name?: string;
  avatar?: string;
  last_message?: string;
  last_message_at?: number | string;
  unread_count?: number;
  creator_id?: string;
  member_count?: number;
}

/** A conversation just created or found; some answers name it `dm_id`. */
export interface CreatedConversation {
  id?: string;
  dm_id?: string;
  [key: string]: unknown;
}

export interface DmMember {
  user_id: string;
  member_type?: string;
  name?: string;
  username?: string;
  avatar?: string | null;
  device_name?: string;
}

export interface UnreadCount {
  unread_count: number;
}

// ---- friends, blocking and notifications -----------------------------------------------------------

export interface UserHit {
  id: string;
  username?: string;
  avatar?: string | null;
}

// ---- media, templates and knowledge ----------------------------------------------------------------

export interface UploadedFile {
  url: string;
}

export interface TeamAvatar {
  filename: string;
  url: string;
}

export interface BotTemplate {
  id: string | number;
  name: string;
  avatar_path: string;
  category: string;
  soul_content?: string;
}

export interface BotTemplates {
  templates: BotTemplate[];
}

/** A template category: a bare name, or a name with a hint. */
export type TemplateCategory = string | { category: string; tips?: string };

export interface KnowledgeCategory {
  name: string;
  category: string;
  authorized?: boolean;
}

export interface KnowledgeDoc {
  code: string;
  content: string;
  [key: string]: unknown;
}

// ---- bots and agent bindings -----------------------------------------------------------------------

export interface WireBot {
  bot_id: string;
  name: string;
  avatar_url?: string | null;
  status?: string;
  token?: string;
  create_time?: string;
}

export interface BotDevice {
  device_id: string;
  device_name?: string;
  machine_status?: string;
  bots?: WireBot[];
}

export interface BotsAnswer {
  devices?: BotDevice[];
}

export interface BotBody {
  user_id?: string;
  name?: string;
  avatar_url?: string;
  soul?: string;
  machine_hash?: string;
  device_name?: string;
  knowledge_category?: string;
}

export interface CreatedBot {
  bot_id: string;
  [key: string]: unknown;
}

export interface AgentsAnswer {
  devices?: { device_id: string; agents?: { id: string; binding?: { bot_id: string } | null }[] }[];
}

export interface AgentBindBody {
  agent_id: string;
  bot_id: string;
  uid: string;
  machine_hash: string;
  device_name?: string;
}

export interface AgentBinding {
  bound?: boolean;
  agent_id?: string;
  device_id?: string;
}

// ---- official accounts and the model catalogue -----------------------------------------------------

export interface MpAccountBody {
  uid: string;
  name: string;
  appid: string;
  app_secret: string;
  token: string;
  encoding_aes_key: string;
  bot_id: string;
}

export interface MpAccountCreated {
  callback_url: string;
  token: string;
  encoding_aes_key: string;
}

/** A model provider of the service's catalogue. */
export interface AiProvider {
  id: string;
  name: string;
  baseUrl: string;
  apiType: string;
  authHeader?: boolean;
  homepage?: string;
  models?: { id: string; name: string; kind?: string; [key: string]: unknown }[];
}

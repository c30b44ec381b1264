// Every endpoint of the community service that the pages use, as methods of one client: the request
// core, then one group of endpoints per resource, each in its own file under ./endpoints. Ids in paths
// and values in queries are percent-encoded: real ids look the same on the wire, and an id holding "/"
// or "?" cannot reach another endpoint.
import { ApiCore, type ApiDeps } from "./client";
import { AccountEndpoints } from "./endpoints/account";
import { AuthEndpoints } from "./endpoints/auth";
import { BotEndpoints } from "./endpoints/bots";
import { ChannelEndpoints } from "./endpoints/channels";
import { CommunityEndpoints } from "./endpoints/communities";
import { ConversationEndpoints } from "./endpoints/conversations";
import { FriendEndpoints } from "./endpoints/friends";
import { LocalEndpoints } from "./endpoints/local";
import { MediaEndpoints } from "./endpoints/media";
import { MessageEndpoints } from "./endpoints/messages";
import { ServiceEndpoints } from "./endpoints/services";
import { generateMessageId } from "./messageId";
import { uploadFile } from "./upload";

const WithAuth = AuthEndpoints(ApiCore);
const WithAccount = AccountEndpoints(WithAuth);
const WithCommunities = CommunityEndpoints(WithAccount);
const WithChannels = ChannelEndpoints(WithCommunities);
const WithMessages = MessageEndpoints(WithChannels);
const WithConversations = ConversationEndpoints(WithMessages);
const WithFriends = FriendEndpoints(WithConversations);
const WithMedia = MediaEndpoints(WithFriends);
const WithBots = BotEndpoints(WithMedia);
const WithServices = ServiceEndpoints(WithBots);
const WithLocal = LocalEndpoints(WithServices);

export class ApiClient extends WithLocal {
  constructor(deps: ApiDeps) {
    super(deps);
  }

  generateMessageId(): string {
    return generateMessageId();
  }

  uploadFile(file: File, token?: string | null): Promise<string | null> {
    return uploadFile(this.deps, file, token);
  }
}

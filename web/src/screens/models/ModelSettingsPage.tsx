// The "modelconfig" settings page: the gateway's chat models, the ordered video models and the web-search
// keys, each section in its own file. Every change goes through a native command; keys travel only as
// its arguments.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ConfiguredModel, ProviderEntry, VideoConfig, WebSearchConfig } from "../../native";
import { loadCatalogue, loadChatModels, loadSearchConfig, loadVideoConfig, NO_VIDEO } from "./modelsActions";
import { ChatSection } from "./ChatSection";
import { SearchSection } from "./SearchSection";
import { VideoSection } from "./VideoSection";

export { MAX_CHAT_MODELS, MAX_VIDEO_MODELS } from "./parts";

export function ModelSettingsPage() {
  const [catalogue, setCatalogue] = useState<ProviderEntry[]>([]);
  const [models, setModels] = useState<ConfiguredModel[]>([]);
  const [loading, setLoading] = useState(true);
  const [video, setVideo] = useState<VideoConfig>(NO_VIDEO);
  const [search, setSearch] = useState<WebSearchConfig>({ configured: false });
  const alive = useRef(true);

  const loadChat = useCallback(async () => {
    setLoading(true);
    const answer = await loadCatalogue();
    if (alive.current && answer.length > 0) setCatalogue(answer);
    const list = await loadChatModels();
    if (!alive.current) return;
    setModels(list);
    setLoading(false);
  }, []);

  const loadSearch = useCallback(async () => {
    const answer = await loadSearchConfig();
    if (alive.current) setSearch(answer);
  }, []);

  const loadVideo = useCallback(async () => {
    const answer = await loadVideoConfig();
    if (alive.current) setVideo(answer);
  }, []);

  useEffect(() => {
    alive.current = true;
    void loadChat();
    void loadSearch();
    void loadVideo();
    return () => {
      alive.current = false;
    };
  }, [loadChat, loadSearch, loadVideo]);

  return (
    <div className="space-y-6" data-testid="model-settings">
      <ChatSection catalogue={catalogue} models={models} loading={loading} loadChat={loadChat} />
      <VideoSection catalogue={catalogue} video={video} loadVideo={loadVideo} />
      <SearchSection config={search} onSaved={() => void loadSearch()} />
    </div>
  );
}

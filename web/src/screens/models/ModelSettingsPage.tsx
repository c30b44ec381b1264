// The "modelconfig" settings page: the gateway's chat models, the ordered video models and the web-search
// keys, each section in its own file. Every change goes through a native command; keys travel only as
// its arguments.
import { useCallback, useEffect, useRef, useState } from "react";
import { apiClient } from "../../api";
import { modelCommands, readCatalogue, type ConfiguredModel, type ProviderEntry, type VideoConfig, type WebSearchConfig } from "../../native";
import { errorText } from "../../shared";
import { ChatSection } from "./ChatSection";
import { SearchSection } from "./SearchSection";
import { VideoSection } from "./VideoSection";

export { MAX_CHAT_MODELS, MAX_VIDEO_MODELS } from "./parts";

const NO_VIDEO: VideoConfig = { configured: false, models: [] };

export function ModelSettingsPage() {
  const [catalogue, setCatalogue] = useState<ProviderEntry[]>([]);
  const [models, setModels] = useState<ConfiguredModel[]>([]);
  const [loading, setLoading] = useState(true);
  const [video, setVideo] = useState<VideoConfig>(NO_VIDEO);
  const [search, setSearch] = useState<WebSearchConfig>({ configured: false });
  const alive = useRef(true);

  const loadChat = useCallback(async () => {
    setLoading(true);
    try {
      const answer = readCatalogue(await apiClient.getAiProviders());
      if (alive.current && answer.length > 0) setCatalogue(answer);
    } catch (e) {
      console.warn("[ModelConfig] Provider catalogue unavailable:", errorText(e));
    }
    let list: ConfiguredModel[] = [];
    try {
      const answer = await modelCommands.listAiProviders();
      if (Array.isArray(answer)) list = answer;
    } catch (e) {
      console.error("[ModelConfig] list_ai_providers failed:", errorText(e));
    }
    if (!alive.current) return;
    setModels(list);
    setLoading(false);
  }, []);

  const loadSearch = useCallback(async () => {
    try {
      const answer = await modelCommands.getWebSearchConfig();
      if (alive.current) setSearch(answer && typeof answer === "object" ? answer : { configured: false });
    } catch {
      if (alive.current) setSearch({ configured: false });
    }
  }, []);

  const loadVideo = useCallback(async () => {
    try {
      const answer = await modelCommands.getVideoConfig();
      const ok = answer && typeof answer === "object" && Array.isArray(answer.models);
      if (alive.current) setVideo(ok ? answer : NO_VIDEO);
    } catch {
      if (alive.current) setVideo(NO_VIDEO);
    }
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

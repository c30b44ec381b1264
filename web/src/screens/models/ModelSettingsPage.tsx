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
  const [chatProblem, setChatProblem] = useState<string | null>(null);
  const [searchProblem, setSearchProblem] = useState<string | null>(null);
  const alive = useRef(true);

  const loadChat = useCallback(async () => {
    setLoading(true);
    const answer = await loadCatalogue();
    if (alive.current && answer.length > 0) setCatalogue(answer);
    const list = await loadChatModels();
    if (!alive.current) return;
    setModels(list.value);
    setChatProblem(list.problem);
    setLoading(false);
  }, []);

  const loadSearch = useCallback(async () => {
    const answer = await loadSearchConfig();
    if (!alive.current) return;
    setSearch(answer.value);
    setSearchProblem(answer.problem);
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

  // Both sections read the same openclaw.json: one notice names it, each section says it has nothing to show.
  const problem = chatProblem ?? searchProblem;
  return (
    <div className="space-y-6" data-testid="model-settings">
      {problem !== null && (
        <p
          role="alert"
          data-testid="config-problem"
          className="rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm break-words text-red-300"
        >
          {problem}
        </p>
      )}
      <ChatSection catalogue={catalogue} models={models} loading={loading} unreadable={chatProblem !== null} loadChat={loadChat} />
      <VideoSection catalogue={catalogue} video={video} loadVideo={loadVideo} />
      <SearchSection config={search} unreadable={searchProblem !== null} onSaved={() => void loadSearch()} />
    </div>
  );
}

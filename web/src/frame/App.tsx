import { Settings } from "lucide-react";
import { useEffect, useState } from "react";
import { ConfirmHost } from "../kit/confirm";
import { ModalFrame } from "../kit/ModalFrame";
import { Toaster } from "../kit/toast";
import { AdvancedPage } from "../native/AdvancedPage";
import { runStartup } from "./startup";

/** The application frame. The community screens take its place as they are built. */
export function App() {
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => {
    runStartup();
  }, []);

  return (
    <div className="flex h-full flex-col bg-gray-50 text-gray-900">
      <header className="flex h-10 items-center justify-between border-b border-gray-200 bg-white px-4">
        <span className="text-sm font-semibold">乌玛罗</span>
        <button
          type="button"
          aria-label="设置"
          className="rounded p-1 text-gray-500 hover:bg-gray-100"
          onClick={() => setSettingsOpen(true)}
        >
          <Settings className="h-4 w-4" />
        </button>
      </header>
      <main className="flex flex-1 items-center justify-center text-sm text-gray-400">乌玛罗社区</main>
      <ModalFrame isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} title="设置" size="lg">
        <AdvancedPage />
      </ModalFrame>
      <Toaster />
      <ConfirmHost />
    </div>
  );
}

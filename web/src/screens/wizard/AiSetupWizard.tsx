// The first-start model wizard. Until it is built, the frame shows this page in its place.
export function AiSetupWizard(_props: { onComplete: () => void }) {
  return (
    <div className="flex h-full flex-col items-center justify-center bg-[#1E1F22] text-gray-300" data-testid="ai-setup-wizard">
      <h1 className="mb-2 text-lg font-semibold">模型配置向导</h1>
      <p className="text-sm text-gray-400">功能开发中...</p>
    </div>
  );
}

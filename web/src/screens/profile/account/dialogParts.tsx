// Pieces shared by the account page's dialogs (light, like the kit's dialogs).

/** A code field keeps digits only, at most six. */
export const digitsOnly = (value: string) => value.replace(/\D/g, "").slice(0, 6);

export const dialogField = "w-full rounded-lg border border-gray-300 px-3 py-2 text-sm text-gray-900 outline-none focus:border-indigo-500";

export const dialogLabel = "mb-1 block text-sm font-medium text-gray-700";

export const codeButton = "shrink-0 rounded-lg bg-indigo-600 px-3 text-sm text-white disabled:opacity-50";

/** The red box of a dialog's failure. */
export function DialogError({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div role="alert" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-600">
      {text}
    </div>
  );
}

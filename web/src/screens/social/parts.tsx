// Pieces the social screens share: the avatar with its letter and online dot, the loading spinner.
import { mediaSrc } from "../../native";
import { initialColour, initialOf } from "../../shared";

export interface AvatarProps {
  name?: string;
  avatar?: string;
  /** Tailwind size classes, e.g. "h-12 w-12 text-lg". */
  size?: string;
  /** Green or grey dot at the lower right; none when not given. */
  online?: boolean;
}

/** A round avatar from the service, or the name's first letter when there is none (or none we may load). */
export function Avatar({ name, avatar, size = "h-10 w-10 text-base", online }: AvatarProps) {
  const src = mediaSrc(avatar);
  return (
    <span className={`relative inline-flex shrink-0 ${size}`}>
      {src ? (
        <img src={src} alt="" className="h-full w-full rounded-full object-cover" />
      ) : (
        <span
          className="flex h-full w-full items-center justify-center rounded-full font-semibold text-white"
          style={{ backgroundColor: initialColour(initialOf(name, "?")) }}
        >
          {initialOf(name, "?")}
        </span>
      )}
      {online !== undefined && (
        <span
          data-online={online ? "true" : "false"}
          className={`absolute bottom-0 right-0 h-3 w-3 rounded-full border-2 border-[#2B2D31] ${online ? "bg-green-500" : "bg-gray-500"}`}
        />
      )}
    </span>
  );
}

export function Loading() {
  return (
    <div className="flex justify-center py-10">
      <span aria-label="加载中" className="h-6 w-6 animate-spin rounded-full border-2 border-gray-500 border-t-transparent" />
    </div>
  );
}

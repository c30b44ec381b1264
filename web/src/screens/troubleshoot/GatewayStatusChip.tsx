import { useEffect, useState } from "react";
import { useAppStore } from "../../store";
import { followGatewayState, gatewayState, lastGatewayError, showGatewayDiag } from "./troubleshootActions";

/** States in which the link is on its way up: an older failure is no longer news. */
const UNDER_WAY = new Set(["authenticated", "connecting", "authenticating"]);

function look(state: string): { dot: string; label: string } {
  if (state === "authenticated") return { dot: "bg-green-500", label: "Gateway" };
  if (state === "connecting" || state === "authenticating" || state === "disconnected") return { dot: "bg-yellow-400", label: "连接中..." };
  return { dot: "bg-gray-500", label: "GW离线" };
}

/** The header's indicator of the gateway link and of the sign-in. */
export function GatewayStatusChip() {
  const [state, setState] = useState<string>(gatewayState);
  const [diagError, setDiagError] = useState("");
  const signedIn = useAppStore((s) => s.serverUser !== null);

  useEffect(() => {
    let live = true;
    let latest = 0;
    const follow = (next: string) => {
      const asked = ++latest;
      setState(next);
      if (UNDER_WAY.has(next)) {
        setDiagError("");
        return;
      }
      // Only the answer for the newest state counts: a slow one must not put an old error beside a later state.
      void lastGatewayError().then((error) => {
        if (live && asked === latest && error !== null) setDiagError(error);
      });
    };
    follow(gatewayState());
    const stop = followGatewayState(follow);
    return () => {
      live = false;
      stop();
    };
  }, []);

  const { dot, label } = look(state);
  return (
    <div className="flex items-center gap-2 rounded-full bg-[#2B2D31] px-2.5 py-1 text-xs text-gray-300" data-testid="gateway-status">
      <div className="flex min-w-0 items-center gap-1.5" data-testid="gateway-part" data-state={state} onDoubleClick={showGatewayDiag}>
        <span className={`h-2 w-2 shrink-0 rounded-full ${dot}`} />
        <span>{label}</span>
        {diagError && (
          <span className="max-w-[200px] truncate text-rose-400" title={diagError}>
            {diagError}
          </span>
        )}
      </div>
      <span className="h-3 w-px bg-gray-600" />
      <div className="flex items-center gap-1.5">
        <span className={`h-2 w-2 rounded-full ${signedIn ? "bg-green-500" : "bg-gray-500"}`} />
        <span>{signedIn ? "服务器" : "未登录"}</span>
      </div>
    </div>
  );
}

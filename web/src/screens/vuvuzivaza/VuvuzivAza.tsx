// "vuda": connecting WeCom bots and official accounts to the user's bots, and the browser bridge. The
// cards draw in WecomCard.tsx and MpCard.tsx; vuvuzivazaActions.ts holds the calls and checks.
import { useCallback, useEffect, useState } from "react";
import { PageHeading } from "../../kit";
import { useAppStore } from "../../store";
import { BrowserBridgePanel } from "./BrowserBridgePanel";
import { MpCard } from "./MpCard";
import { statusView, type WecomStatus } from "./status";
import {
  type Bots,
  loadMpAccounts,
  loadWecomAndBots,
  loadWecomStatuses,
  type MpAccount,
  onLinkBack,
  onLinkFailed,
  type WecomAccount,
} from "./vuvuzivazaActions";
import { WecomCard } from "./WecomCard";

export type { WecomAccount } from "./vuvuzivazaActions";

export function VuvuzivAza({ userId: given }: { userId?: string }) {
  const serverUser = useAppStore((s) => s.serverUser);
  const userId = given || serverUser?.id || "";
  const [accounts, setAccounts] = useState<WecomAccount[]>([]);
  const [bots, setBots] = useState<Bots>({ local: [], deviceOf: {} });
  const [statuses, setStatuses] = useState<Record<string, WecomStatus>>({});
  const [mpAccounts, setMpAccounts] = useState<MpAccount[]>([]);
  const [loading, setLoading] = useState(false);

  const [statusError, setStatusError] = useState<string | null>(null);
  const [breaker, setBreaker] = useState<string | null>(null);
  const refreshStatuses = useCallback(async () => {
    const next = await loadWecomStatuses();
    if ("statuses" in next) {
      setStatuses(next.statuses);
      setBreaker(next.breaker);
      const shown = Object.entries(next.statuses).map(([id, s]) => `${id}=${statusView(s).label}`);
      console.log(`[VuvuzivAza] wecom-statuses ${shown.join(" ")}`);
    }
    setStatusError("error" in next ? next.error : null);
  }, []);

  // A saved channel restarts the gateway; what it says of the accounts is asked again once it is back.
  useEffect(() => onLinkBack(() => void refreshStatuses()), [refreshStatuses]);
  // A link that fails (a start the gateway refused) is asked about too: the card then says why at once.
  useEffect(() => onLinkFailed(() => void refreshStatuses()), [refreshStatuses]);

  useEffect(() => {
    let live = true;
    void (async () => {
      setLoading(true);
      const loaded = await loadWecomAndBots(userId);
      if (!live) return;
      if (loaded) {
        setAccounts(loaded.accounts);
        setBots(loaded.bots);
      }
      const mp = await loadMpAccounts(userId);
      if (!live) return;
      setMpAccounts(mp);
      setLoading(false);
      await refreshStatuses();
    })();
    return () => {
      live = false;
    };
  }, [userId, refreshStatuses]);

  return (
    <div className="space-y-6" data-testid="vuvuzivaza">
      <PageHeading title="vuda" subtitle="把企业微信智能机器人接到你的乌玛罗机器人，员工在企业微信里即可直接对话。" />
      <WecomCard
        accounts={accounts}
        setAccounts={setAccounts}
        bots={bots}
        statuses={statuses}
        statusError={statusError}
        breaker={breaker}
        loading={loading}
        refreshStatuses={refreshStatuses}
      />
      <MpCard userId={userId} mpAccounts={mpAccounts} setMpAccounts={setMpAccounts} bots={bots} />
      <BrowserBridgePanel />
    </div>
  );
}

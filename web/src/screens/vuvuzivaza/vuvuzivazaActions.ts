// The page's calls and checks: what it loads (WeCom accounts, this machine's bots, official accounts and
// the connection states), saving or deleting a WeCom account or an official account, and the browser
// extension's package.
import { apiClient, type MpAccountCreated, type WireBot } from "../../api";
import { GatewayLink } from "../../gateway_link";
import { showToast } from "../../kit";
import { commands, getMachineHash, openUrl, supportCommands, type BrowserBridgeInstall } from "../../native";
import { errorText } from "../../shared";
import { isValidAccountId, readWecomBreaker, readWecomStatuses, type WecomStatus } from "./status";

export interface WecomAccount {
  accountId: string;
  name: string;
  botId: string;
  secret: string;
  boundBotId: string;
  boundAgentId: string;
}

export interface MpAccount {
  slug: string;
  name?: string;
  status?: string;
  appid?: string;
  bot_id?: string;
  callback_url?: string;
}

export const EMPTY_WECOM = { accountId: "", name: "", botId: "", secret: "", bot: "" };
export const EMPTY_MP = { name: "", appid: "", appSecret: "", token: "", aesKey: "", bot: "" };
export type WecomForm = typeof EMPTY_WECOM;
export type MpForm = typeof EMPTY_MP;

/**
 * The gateway's WeCom connection states with why its restart-loop breaker keeps them stopped (null when it
 * does not), or why the query failed (the gateway's refusal included).
 */
export async function loadWecomStatuses(): Promise<{ statuses: Record<string, WecomStatus>; breaker: string | null } | { error: string }> {
  try {
    const answer = await apiClient.getWecomStatus();
    return { statuses: readWecomStatuses(answer), breaker: readWecomBreaker(answer) };
  } catch (e) {
    console.warn("[VuvuzivAza] status query failed:", e);
    // With the link down the query only says so; why the gateway is down (a start it refused: the WeCom
    // plugin missing, say) is what the user can act on.
    const reason = GatewayLink.isReady() ? null : await lastGatewayError();
    return { error: reason ?? (e instanceof Error ? e.message : String(e)) };
  }
}

/** The gateway's last error as the native side keeps it; null when there is none or the call failed. */
async function lastGatewayError(): Promise<string | null> {
  try {
    const diag = await supportCommands.getGatewayDiag();
    return typeof diag?.lastError === "string" && diag.lastError !== "" ? diag.lastError : null;
  } catch {
    return null;
  }
}

/** Whether the gateway link is up now. */
export const linkIsUp = (): boolean => GatewayLink.isReady();

/** Calls `back` each time the gateway link comes up again (after a restart of the gateway); answers the function that stops it. */
export function onLinkBack(back: () => void): () => void {
  let up = GatewayLink.isReady();
  return GatewayLink.onStateChange((state) => {
    const now = state === "authenticated";
    if (now && !up) back();
    up = now;
  });
}

/** Calls `failed` each time the gateway link fails (a start the gateway refused, say); answers the function that stops it. */
export function onLinkFailed(failed: () => void): () => void {
  return GatewayLink.onStateChange((state) => {
    if (state === "error") failed();
  });
}

export interface Bots {
  /** The bots of this machine, which the accounts may bind. */
  local: WireBot[];
  /** Every bot's device name. */
  deviceOf: Record<string, string>;
}

/** The WeCom accounts and the user's bots; null when either call failed. */
export async function loadWecomAndBots(userId: string): Promise<{ accounts: WecomAccount[]; bots: Bots } | null> {
  try {
    const hash = await getMachineHash();
    const [list, answer] = await Promise.all([apiClient.getWecomAccounts(), apiClient.getBots(userId)]);
    const devices = Array.isArray(answer?.devices) ? answer.devices : [];
    const here = devices.find((d) => d.device_id === hash);
    const deviceOf: Record<string, string> = {};
    for (const d of devices) for (const b of Array.isArray(d.bots) ? d.bots : []) deviceOf[b.bot_id] = d.device_name || "其他设备";
    return { accounts: Array.isArray(list) ? (list as WecomAccount[]) : [], bots: { local: Array.isArray(here?.bots) ? here.bots : [], deviceOf } };
  } catch (e) {
    console.error("[VuvuzivAza] load failed:", e);
    return null;
  }
}

/** The official accounts; none while the service has no such list. */
export async function loadMpAccounts(userId: string): Promise<MpAccount[]> {
  try {
    const mp = await apiClient.getMpAccounts(userId);
    return Array.isArray(mp) ? (mp as MpAccount[]) : [];
  } catch (e) {
    console.warn("[VuvuzivAza] load mp accounts failed（后端 API 可能未就绪）:", e);
    return [];
  }
}

/**
 * Checks the form (each fault toasted) and finds the agent bound to the chosen bot; the account to save,
 * or null.
 */
export async function wecomRecord(form: WecomForm): Promise<WecomAccount | null> {
  const accountId = form.accountId.trim();
  const name = form.name.trim();
  const botId = form.botId.trim();
  const secret = form.secret.trim();
  const refuse = (text: string) => {
    showToast(text);
    return null;
  };
  if (!accountId) return refuse("请填写账号 ID");
  if (!isValidAccountId(accountId)) return refuse("账号 ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64");
  if (!name) return refuse("请填写企业微信名字");
  if (!botId || !secret) return refuse("请填写 Bot ID 和 Secret");
  if (!form.bot) return refuse("请选择要绑定的乌玛罗机器人");
  let agentId = "";
  try {
    const b = await apiClient.getBotAgentBinding(form.bot);
    if (b?.bound && b.agent_id) agentId = b.agent_id;
  } catch {
    // counted as unbound
  }
  if (!agentId) return refuse("选中的机器人还未绑定 AI 大脑，请先在「我的机器人」里完成绑定");
  return { accountId, name, botId, secret, boundBotId: form.bot, boundAgentId: agentId };
}

/**
 * The native side names a bot by its id (机器人「id」: it does not have the names); the bots the page knows
 * are named by their names instead.
 */
export function nameBots(text: string, bots: WireBot[]): string {
  return bots.reduce((t, b) => (b.name ? t.split(`机器人「${b.bot_id}」`).join(`机器人「${b.name}」`) : t), text);
}

/**
 * Runs the card's WeCom actions one at a time: an action asked for while another runs is not started
 * (answers false). `onBusy` follows whether one runs, for the buttons.
 */
export function wecomActionGate(onBusy: (busy: boolean) => void): (action: () => Promise<void>) => Promise<boolean> {
  let busy = false;
  return async (action) => {
    if (busy) return false;
    busy = true;
    onBusy(true);
    try {
      await action();
    } finally {
      busy = false;
      onBusy(false);
    }
    return true;
  };
}

export interface WecomChange {
  /** The list now saved (read again after a failure, which may have saved part of it); null when unknown. */
  list: WecomAccount[] | null;
  /** Why the save failed; null when it was done. */
  error: string | null;
}

async function savedWecomList(): Promise<WecomAccount[] | null> {
  try {
    const list = await apiClient.getWecomAccounts();
    return Array.isArray(list) ? (list as WecomAccount[]) : [];
  } catch (e) {
    showToast(`读取企业微信账号失败：${errorText(e)}`);
    return null;
  }
}

/**
 * Saves what `change` makes of the latest saved list (not of what the card shows, which an earlier
 * action may have changed since).
 */
export async function changeWecomList(change: (saved: WecomAccount[]) => WecomAccount[]): Promise<WecomChange> {
  const saved = await savedWecomList();
  if (!saved) return { list: null, error: "无法读取已保存的企业微信账号" };
  const list = change(saved);
  try {
    await apiClient.saveWecomAccounts(list);
    return { list, error: null };
  } catch (e) {
    return { list: await savedWecomList(), error: errorText(e) };
  }
}

/** Removes one account; toasts the outcome and answers the list now saved (null: unknown). */
export async function deleteWecomAccount(accountId: string): Promise<WecomChange> {
  const done = await changeWecomList((saved) => saved.filter((a) => a.accountId !== accountId));
  // The native side may refuse the rest of the list and still have removed this one: it says so itself.
  const gone = done.list !== null && !done.list.some((a) => a.accountId === accountId);
  if (done.error === null) showToast("已删除", "success");
  else showToast(gone ? done.error : `删除失败：${done.error}`);
  return done;
}

export interface MpFields {
  name: string;
  appid: string;
  appSecret: string;
  token: string;
  aesKey: string;
  bot: string;
}

/** The form's fields trimmed, or null with the first fault toasted. */
export function checkMp(form: MpForm): MpFields | null {
  const fields = {
    name: form.name.trim(),
    appid: form.appid.trim(),
    appSecret: form.appSecret.trim(),
    token: form.token.trim(),
    aesKey: form.aesKey.trim(),
    bot: form.bot,
  };
  const fault = !fields.name
    ? "请填写公众号名字"
    : !fields.appid
      ? "请填写 AppID"
      : !fields.appSecret
        ? "请填写 AppSecret"
        : !fields.bot
          ? "请选择要绑定的乌玛罗机器人"
          : "";
  if (!fault) return fields;
  showToast(fault);
  return null;
}

/** Creates the official account; its answer, or null with the failure toasted. */
export async function createMp(userId: string, f: MpFields): Promise<MpAccountCreated | null> {
  try {
    return await apiClient.createMpAccount({
      uid: userId,
      name: f.name,
      appid: f.appid,
      app_secret: f.appSecret,
      token: f.token,
      encoding_aes_key: f.aesKey,
      bot_id: f.bot,
    });
  } catch (e) {
    showToast(`保存失败：${errorText(e)}`);
    return null;
  }
}

/** The official accounts again after a change; null when the call failed (the list keeps what it had). */
export async function refetchMpAccounts(userId: string): Promise<MpAccount[] | null> {
  try {
    return (await apiClient.getMpAccounts(userId)) as MpAccount[];
  } catch {
    return null;
  }
}

/** True when the official account is gone (toasted either way). */
export async function deleteMp(slug: string): Promise<boolean> {
  try {
    await apiClient.deleteMpAccount(slug);
    showToast("已删除", "success");
    return true;
  } catch (e) {
    showToast(`删除失败：${errorText(e)}`);
    return false;
  }
}

// ---- the browser extension ----

const EXTENSIONS_PAGE = "chrome://extensions";

/** Prepares the extension's package (`force`: afresh); throws what the native side refused. */
export function prepareBrowserBridge(force: boolean): Promise<BrowserBridgeInstall> {
  return commands.installBrowserBridge(force);
}

/** Registers the extension's tools with the gateway; a failure changes nothing the page shows. */
export async function registerBrowserBridge(): Promise<void> {
  await commands.registerBrowserBridgeMcp(false).catch(() => undefined);
}

/** Throws when the system would not open the page. */
export async function openExtensionsPage(): Promise<void> {
  await openUrl(EXTENSIONS_PAGE);
}

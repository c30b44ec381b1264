// "我的账号": the identity card, phone and e-mail bindings, the password, login devices, the security log
// and the deletion of the account. Opening the page registers this machine as a login device.
import { AlertTriangle, Clock, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { apiClient } from "../../../api";
import { confirmDialog, ContextMenu, DialogActions, ContextMenuItem, ContextMenuSeparator, showToast, useCountdown } from "../../../kit";
import { resolveMediaUrl } from "../../../native";
import { useAppStore } from "../../../store";
import { AvatarButton, PageHeader, type AvatarPickerComponent } from "../parts";
import { BIND_TEXTS, BindContactDialog, canSendTo, EMPTY_BIND, type BindFields, type ContactKind } from "./BindContactDialog";
import { ChangePasswordDialog } from "./ChangePasswordDialog";
import { DeviceInfoDialog } from "./DeviceInfoDialog";
import { brandAndModel, DeviceIcon, deviceName, isCurrentDevice, loginSession, PresenceDot, type LoginSession } from "./devices";
import { errorTextOr, idText, initialOf } from "../../../shared";

const SUCCESS_MARK_MS = 2000;
const PASSWORD_NOT_SAVED = "密码未能保存到系统钥匙环，下次登录需重新输入";

interface Account {
  id: string;
  username: string;
  phone: string;
  email: string;
}

interface LogEntry {
  id: string;
  action: string;
  createdAt: string;
}

const record = (v: unknown) => (v !== null && typeof v === "object" ? (v as Record<string, unknown>) : {});

function accountOf(raw: unknown): Account {
  const r = record(raw);
  return { id: idText(r.id), username: idText(r.username), phone: idText(r.phone), email: idText(r.email) };
}

function logTime(value: string): string {
  const t = new Date(value);
  return Number.isNaN(t.getTime()) ? value : t.toLocaleString("zh-CN");
}

export interface AccountSectionProps {
  userId?: string;
  /** Closes the settings dialog. */
  onClose: () => void;
  AvatarPicker: AvatarPickerComponent;
  /** The password rule's message, or null when the password passes. */
  passwordRule: (password: string) => string | null;
  /** Keeps a remembered sign-in's password up to date; false when the keyring refused it. */
  rememberPassword: (password: string) => Promise<boolean>;
}

export function AccountSection({ userId, onClose, AvatarPicker, passwordRule, rememberPassword }: AccountSectionProps) {
  const serverUser = useAppStore((s) => s.serverUser);
  const deviceInfo = useAppStore((s) => s.deviceInfo);
  const [account, setAccount] = useState<Account | null>(null);
  const [sessions, setSessions] = useState<LoginSession[]>([]);
  const [logs, setLogs] = useState<LogEntry[]>([]);
  const [twofaBound, setTwofaBound] = useState<boolean | null>(null);
  const [bannerDismissed, setBannerDismissed] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [bindOpen, setBindOpen] = useState<ContactKind | null>(null);
  const [bind, setBind] = useState<Record<ContactKind, BindFields>>({ phone: EMPTY_BIND, email: EMPTY_BIND });
  const [phoneCountdown, startPhoneCountdown] = useCountdown();
  const [emailCountdown, startEmailCountdown] = useCountdown();
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [passwordChanged, setPasswordChanged] = useState(false);
  const [infoDevice, setInfoDevice] = useState<LoginSession | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; session: LoginSession } | null>(null);
  const [removal, setRemoval] = useState<{ deviceName: string; sessionId: string } | null>(null);
  const registeredFor = useRef<string | null>(null);
  const securityRef = useRef<HTMLElement>(null);
  const markTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (markTimer.current) clearTimeout(markTimer.current);
  }, []);

  const load = useCallback(async () => {
    if (!userId) return;
    try {
      setAccount(accountOf(await apiClient.getAccountInfo(userId)));
    } catch (e) {
      console.error("Failed to load account info:", e);
      return;
    }
    try {
      const answer = await apiClient.getLoginSessions(userId);
      console.log("[AccountSection] /devices response:", answer);
      if (Array.isArray(answer?.sessions)) setSessions(answer.sessions.map(loginSession));
      else console.warn("[AccountSection] /devices returned no sessions array:", answer);
    } catch (e) {
      console.error("[AccountSection] /devices failed:", e);
    }
    try {
      const answer = await apiClient.getSecurityLogs(userId);
      if (Array.isArray(answer?.logs)) {
        setLogs(answer.logs.map((raw) => {
          const r = record(raw);
          return { id: idText(r.id), action: idText(r.action), createdAt: idText(r.created_at) };
        }));
      }
    } catch {
      // the log stays as it was
    }
    try {
      setTwofaBound(record(await apiClient.getSecurityStatus(userId)).twofa_bound === true);
    } catch {
      // no banner without a status
    }
  }, [userId]);

  useEffect(() => {
    void load();
  }, [load]);

  // Once per showing of the page, as soon as both the user and this machine are known.
  useEffect(() => {
    if (!userId || !deviceInfo || registeredFor.current === userId) return;
    registeredFor.current = userId;
    const body = { machine_hash: deviceInfo.machineHash, os: deviceInfo.os, device_name: deviceInfo.deviceName };
    console.log("[AccountSection] registerDeviceSession:", body);
    apiClient
      .registerDeviceSession(userId, body)
      .then((answer) => {
        console.log("[AccountSection] device registered:", answer);
        void load();
      })
      .catch((e: unknown) => console.error("[AccountSection] registerDeviceSession failed:", e));
  }, [userId, deviceInfo, load]);

  const isCurrent = (s: LoginSession) => isCurrentDevice(s, deviceInfo?.machineHash);

  // ---- identity and avatar ----
  const storeAvatar = idText(serverUser?.avatar);
  const name = account?.username || idText(serverUser?.username) || "用户名";
  const letter = initialOf(account?.username, "") || initialOf(idText(serverUser?.username), "") || "U";

  const chooseAvatar = async (url: string) => {
    setPickerOpen(false);
    if (!userId) return;
    try {
      const answer = await apiClient.updateUserAvatar(userId, url);
      const { serverUser: user, serverToken, setServerAuth } = useAppStore.getState();
      if (user && serverToken) setServerAuth(serverToken, { ...user, avatar: answer?.avatar || url });
    } catch (e) {
      console.error("Failed to update avatar:", e);
    }
  };

  // ---- bindings ----
  const countdownOf = { phone: phoneCountdown, email: emailCountdown };
  const startCountdownOf = { phone: startPhoneCountdown, email: startEmailCountdown };
  const setBindFields = (kind: ContactKind, fields: Partial<BindFields>) =>
    setBind((all) => ({ ...all, [kind]: { ...all[kind], ...fields } }));

  const closeBind = () => {
    setBindOpen(null);
    setBind({ phone: EMPTY_BIND, email: EMPTY_BIND });
  };

  const sendBindCode = async (kind: ContactKind) => {
    const target = bind[kind].target;
    if (!canSendTo(kind, target) || countdownOf[kind] > 0) return;
    setBindFields(kind, { error: "" });
    try {
      await apiClient.sendVerificationCode(target, kind);
      startCountdownOf[kind](60);
    } catch (e) {
      setBindFields(kind, { error: errorTextOr(e, "发送验证码失败") });
    }
  };

  const submitBind = async (kind: ContactKind) => {
    if (!userId) return;
    const { target, code } = bind[kind];
    setBindFields(kind, { error: "" });
    try {
      if (kind === "phone") await apiClient.bindPhone(userId, target, code);
      else await apiClient.bindEmail(userId, target, code);
      void load();
      closeBind();
    } catch (e) {
      setBindFields(kind, { error: errorTextOr(e, BIND_TEXTS[kind].failure) });
    }
  };

  // ---- password ----
  const passwordDone = (newPassword: string) => {
    setPasswordOpen(false);
    setPasswordChanged(true);
    if (markTimer.current) clearTimeout(markTimer.current);
    markTimer.current = setTimeout(() => setPasswordChanged(false), SUCCESS_MARK_MS);
    void rememberPassword(newPassword).then((kept) => {
      if (!kept) showToast(PASSWORD_NOT_SAVED, "error");
    });
  };

  // ---- devices ----
  const removeConfirmed = async () => {
    if (!userId || !removal) return;
    try {
      await apiClient.deleteSession(userId, removal.sessionId);
      setRemoval(null);
      setInfoDevice(null);
      void load();
    } catch {
      setRemoval(null);
    }
  };

  const askRemoval = (s: LoginSession) => {
    if (!isCurrent(s)) setRemoval({ deviceName: deviceName(s), sessionId: s.id });
  };

  const removeFromMenu = async (s: LoginSession) => {
    setMenu(null);
    if (!userId || isCurrent(s)) return;
    const ok = await confirmDialog({
      title: "删除设备",
      message: `确定要退出设备「${s.deviceName || s.device}」的登录吗？`,
      confirmText: "删除",
      danger: true,
    });
    if (!ok) return;
    try {
      await apiClient.deleteSession(userId, s.id);
      void load();
    } catch {
      // the list stays as it was
    }
  };

  const openMenu = (e: MouseEvent, s: LoginSession) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, session: s });
  };

  // ---- the account itself ----
  const deleteAccount = async () => {
    if (!userId) return;
    const first = await confirmDialog({ title: "注销账号", message: "确定要注销账号吗？此操作不可逆！", confirmText: "注销", danger: true });
    if (!first) return;
    const second = await confirmDialog({ title: "再次确认", message: "再次确认：所有数据将被永久删除！", confirmText: "确认删除", danger: true });
    if (!second) return;
    try {
      await apiClient.deleteAccount(userId);
      useAppStore.getState().logout();
      onClose();
    } catch {
      showToast("注销账号失败", "error");
    }
  };

  const contactRow = (kind: ContactKind, value: string) => (
    <div className="flex items-center justify-between rounded-lg bg-[#2B2D31] px-4 py-3" data-testid={`${kind}-row`}>
      <div>
        <div className="flex items-center gap-2 text-sm text-gray-100">
          {BIND_TEXTS[kind].title}
          {value && <span className="rounded bg-green-500/20 px-1.5 py-0.5 text-[10px] text-green-400">已绑定</span>}
        </div>
        <div className="text-xs text-gray-400">{value ? `已绑定: ${value}` : "未绑定"}</div>
      </div>
      <button type="button" className="rounded bg-[#4E5058] px-3 py-1 text-sm text-white hover:bg-[#6D6F78]" onClick={() => setBindOpen(kind)}>
        {value ? "修改" : "绑定"}
      </button>
    </div>
  );

  return (
    <div className="max-w-[52rem] space-y-6" data-testid="account-section">
      <PageHeader title="我的账号" subtitle="管理你的账号安全和绑定信息" />

      {twofaBound === false && !bannerDismissed && (
        <div className="flex items-start gap-3 rounded-lg border border-amber-500/40 bg-amber-500/10 p-4" data-testid="security-banner">
          <AlertTriangle className="mt-0.5 h-5 w-5 shrink-0 text-amber-400" />
          <div className="flex-1 text-sm">
            <div className="font-semibold text-amber-300">账户安全提醒</div>
            <p className="mt-1 text-gray-300">你尚未绑定手机或邮箱，新设备登录时无法获得二次验证保护。</p>
            <button
              type="button"
              className="mt-2 text-[#00A8FC] hover:underline"
              onClick={() => {
                setBannerDismissed(true);
                securityRef.current?.scrollIntoView({ behavior: "smooth" });
              }}
            >
              立即设置
            </button>
          </div>
          <button type="button" aria-label="关闭" title="关闭" className="text-gray-400 hover:text-white" onClick={() => setBannerDismissed(true)}>
            <X className="h-4 w-4" />
          </button>
        </div>
      )}

      <div className="flex items-center gap-4 rounded-lg bg-[#2B2D31] p-4" data-testid="identity-card">
        <AvatarButton src={storeAvatar ? resolveMediaUrl(storeAvatar) : null} letter={letter} size="h-16 w-16 text-xl" onClick={() => setPickerOpen(true)} />
        <div className="min-w-0">
          <div className="truncate text-lg font-semibold text-white">{name}</div>
          <div className="text-sm text-gray-400">{`ID: ${account?.id || "-"}`}</div>
        </div>
      </div>

      <section ref={securityRef} className="space-y-2">
        <h3 className="text-xs font-semibold uppercase text-gray-300">安全设置</h3>
        {contactRow("phone", account?.phone ?? "")}
        {contactRow("email", account?.email ?? "")}
        <div className="flex items-center justify-between rounded-lg bg-[#2B2D31] px-4 py-3">
          <div className="text-sm text-gray-100">登录密码</div>
          <button type="button" className="rounded bg-[#4E5058] px-3 py-1 text-sm text-white hover:bg-[#6D6F78]" onClick={() => setPasswordOpen(true)}>
            修改密码
          </button>
        </div>
      </section>

      <section>
        <h3 className="mb-2 text-xs font-semibold uppercase text-gray-300">登录设备管理</h3>
        {sessions.length === 0 ? (
          <p className="text-sm text-gray-400">暂无登录设备</p>
        ) : (
          <div className="grid grid-cols-3 gap-3" data-testid="device-grid">
            {sessions.map((s) => {
              const current = isCurrent(s);
              return (
                <div
                  key={s.id}
                  role="button"
                  tabIndex={0}
                  data-testid="device-card"
                  data-current={current ? "true" : "false"}
                  className={`group relative cursor-pointer rounded-lg p-3 ${current ? "bg-[#5865F2]/20 ring-1 ring-[#5865F2]" : "bg-[#2B2D31] hover:bg-[#35373C]"}`}
                  onClick={() => setInfoDevice(s)}
                  onKeyDown={(e) => e.key === "Enter" && setInfoDevice(s)}
                  onContextMenu={(e) => openMenu(e, s)}
                >
                  <div className="mb-2 flex items-center gap-2">
                    <span className="relative">
                      <DeviceIcon session={s} className="h-6 w-6 text-gray-300" />
                      <PresenceDot online={s.online} className="absolute -bottom-0.5 -right-0.5 h-2.5 w-2.5" />
                    </span>
                    <span className="truncate text-sm font-medium text-white">{deviceName(s)}</span>
                    {current && <span className="shrink-0 rounded bg-[#5865F2] px-1.5 text-[10px] text-white">当前</span>}
                  </div>
                  <div className={`text-xs ${s.online ? "text-green-400" : "text-gray-400"}`}>{s.online ? "● 在线" : "○ 离线"}</div>
                  <div className="truncate text-xs text-gray-400">{brandAndModel(s) || s.os || "未知系统"}</div>
                  <button
                    type="button"
                    aria-label="删除"
                    disabled={current}
                    title={current ? "无法删除当前设备" : "删除设备"}
                    className="absolute right-2 top-2 rounded p-1 text-gray-400 opacity-0 hover:text-red-400 disabled:cursor-not-allowed group-hover:opacity-100 group-hover:disabled:opacity-40"
                    onClick={(e) => {
                      e.stopPropagation();
                      askRemoval(s);
                    }}
                  >
                    <Trash2 className="h-4 w-4" />
                  </button>
                </div>
              );
            })}
          </div>
        )}
      </section>

      <section>
        <h3 className="mb-2 text-xs font-semibold uppercase text-gray-300">安全日志</h3>
        {logs.length === 0 ? (
          <p className="text-sm text-gray-400">暂无安全日志</p>
        ) : (
          <ul className="space-y-1" data-testid="security-log">
            {logs.map((l, i) => (
              <li key={l.id || i} className="flex items-center gap-3 rounded bg-[#2B2D31] px-3 py-2 text-sm">
                <Clock className="h-4 w-4 text-gray-400" />
                <span className="flex-1 text-gray-100">{l.action}</span>
                <span className="text-xs text-gray-400">{logTime(l.createdAt)}</span>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section>
        <h3 className="mb-2 text-xs font-semibold uppercase text-red-400">危险操作</h3>
        <div className="flex items-center justify-between rounded-lg border border-red-500/40 px-4 py-3">
          <div>
            <div className="text-sm text-gray-100">注销账号</div>
            <div className="text-xs text-gray-400">删除所有数据，此操作不可逆</div>
          </div>
          <button type="button" className="rounded bg-red-600 px-3 py-1 text-sm text-white hover:bg-red-700" onClick={() => void deleteAccount()}>
            注销账号
          </button>
        </div>
      </section>

      {passwordChanged && (
        <div className="pointer-events-none fixed inset-0 z-[9000] flex items-center justify-center" data-testid="password-changed">
          <div className="rounded-xl bg-black/80 px-8 py-6 text-center text-white">
            <div className="text-3xl">✅</div>
            <div className="mt-2 text-sm">修改成功</div>
          </div>
        </div>
      )}

      <AvatarPicker
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => void chooseAvatar(url)}
        currentAvatarUrl={storeAvatar || null}
        fallbackLetter={letter}
      />
      {bindOpen && (
        <BindContactDialog
          kind={bindOpen}
          fields={bind[bindOpen]}
          countdown={countdownOf[bindOpen]}
          onChange={(fields) => setBindFields(bindOpen, fields)}
          onSend={() => void sendBindCode(bindOpen)}
          onBind={() => void submitBind(bindOpen)}
          onClose={closeBind}
        />
      )}
      {passwordOpen && userId && (
        <ChangePasswordDialog userId={userId} passwordRule={passwordRule} onClose={() => setPasswordOpen(false)} onChanged={passwordDone} />
      )}
      {infoDevice && (
        <DeviceInfoDialog session={infoDevice} current={isCurrent(infoDevice)} onClose={() => setInfoDevice(null)} onRemove={() => askRemoval(infoDevice)} />
      )}
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <ContextMenuItem
            onClick={() => {
              setInfoDevice(menu.session);
              setMenu(null);
            }}
          >
            设备信息
          </ContextMenuItem>
          {!isCurrent(menu.session) && <ContextMenuSeparator />}
          {!isCurrent(menu.session) && (
            <ContextMenuItem danger onClick={() => void removeFromMenu(menu.session)}>
              删除设备
            </ContextMenuItem>
          )}
        </ContextMenu>
      )}
      {removal && (
        <div className="fixed inset-0 z-[6000] flex items-center justify-center" data-testid="device-removal">
          <div className="absolute inset-0 bg-black/50" data-testid="device-removal-backdrop" onClick={() => setRemoval(null)} />
          <div role="dialog" aria-modal="true" className="relative w-[400px] rounded-xl bg-white p-6 shadow-2xl">
            <h3 className="text-base font-semibold text-gray-900">确认退出设备</h3>
            <p className="mt-2 text-sm text-gray-600">
              {`确定要退出设备「${removal.deviceName}」的登录吗？ 该设备将无法再接收消息和访问你的账户。`}
            </p>
            <DialogActions className="mt-6" onCancel={() => setRemoval(null)} onConfirm={() => void removeConfirmed()} confirmText="退出设备" danger />
          </div>
        </div>
      )}
    </div>
  );
}

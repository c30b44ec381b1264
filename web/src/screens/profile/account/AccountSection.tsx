// "我的账号": the identity card, phone and e-mail bindings, the password, login devices, the security log
// and the deletion of the account. Opening the page registers this machine as a login device.
import { AlertTriangle, Clock, X } from "lucide-react";
import { useRef, useState } from "react";
import { resolveMediaUrl } from "../../../native";
import { idText, initialOf } from "../../../shared";
import { useAppStore } from "../../../store";
import { AvatarButton, PageHeader, type AvatarPickerComponent } from "../parts";
import { chooseAvatar, deleteAccount, logTime, useAccountData } from "../profileActions";
import { AccountDevices } from "./AccountDevices";
import { AccountSecurity } from "./AccountSecurity";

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
  const { account, sessions, logs, twofaBound, load } = useAccountData(userId, deviceInfo);
  const [bannerDismissed, setBannerDismissed] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const securityRef = useRef<HTMLElement>(null);
  const reload = () => void load();

  const storeAvatar = idText(serverUser?.avatar);
  const name = account?.username || idText(serverUser?.username) || "用户名";
  const letter = initialOf(account?.username, "") || initialOf(idText(serverUser?.username), "") || "U";

  return (
    <div className="max-w-[52rem] space-y-6" data-testid="account-section">
      <PageHeader title="我的账号" subtitle="管理你的账号安全和绑定信息" />

      {twofaBound === false && !bannerDismissed && (
        <SecurityBanner
          onSetUp={() => {
            setBannerDismissed(true);
            securityRef.current?.scrollIntoView({ behavior: "smooth" });
          }}
          onDismiss={() => setBannerDismissed(true)}
        />
      )}

      <div className="flex items-center gap-4 rounded-lg bg-[#2B2D31] p-4" data-testid="identity-card">
        <AvatarButton
          src={storeAvatar ? resolveMediaUrl(storeAvatar) : null}
          letter={letter}
          size="h-16 w-16 text-xl"
          onClick={() => setPickerOpen(true)}
        />
        <div className="min-w-0">
          <div className="truncate text-lg font-semibold text-white">{name}</div>
          <div className="text-sm text-gray-400">{`ID: ${account?.id || "-"}`}</div>
        </div>
      </div>

      <section ref={securityRef} className="space-y-2">
        <AccountSecurity
          userId={userId}
          phone={account?.phone ?? ""}
          email={account?.email ?? ""}
          reload={reload}
          passwordRule={passwordRule}
          rememberPassword={rememberPassword}
        />
      </section>

      <AccountDevices userId={userId} sessions={sessions} machineHash={deviceInfo?.machineHash} reload={reload} />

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
          <button
            type="button"
            className="rounded bg-red-600 px-3 py-1 text-sm text-white hover:bg-red-700"
            onClick={() => {
              if (userId) void deleteAccount(userId).then((gone) => gone && onClose());
            }}
          >
            注销账号
          </button>
        </div>
      </section>

      <AvatarPicker
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => {
          setPickerOpen(false);
          if (userId) void chooseAvatar(userId, url);
        }}
        currentAvatarUrl={storeAvatar || null}
        fallbackLetter={letter}
      />
    </div>
  );
}

function SecurityBanner({ onSetUp, onDismiss }: { onSetUp: () => void; onDismiss: () => void }) {
  return (
    <div className="flex items-start gap-3 rounded-lg border border-amber-500/40 bg-amber-500/10 p-4" data-testid="security-banner">
      <AlertTriangle className="mt-0.5 h-5 w-5 shrink-0 text-amber-400" />
      <div className="flex-1 text-sm">
        <div className="font-semibold text-amber-300">账户安全提醒</div>
        <p className="mt-1 text-gray-300">你尚未绑定手机或邮箱，新设备登录时无法获得二次验证保护。</p>
        <button type="button" className="mt-2 text-[#00A8FC] hover:underline" onClick={onSetUp}>
          立即设置
        </button>
      </div>
      <button type="button" aria-label="关闭" title="关闭" className="text-gray-400 hover:text-white" onClick={onDismiss}>
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

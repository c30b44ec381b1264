// The full-window sign-in screen: account and password, or phone and code; a new device is verified first.
import { Eye, EyeOff } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { isDeviceChallenge, type AuthSession } from "../../api";
import { useAppStore } from "../../store";
import { ErrorBanner, FullWindowScreen, inputClass, primaryButton, Spinner, useCountdown } from "./common";
import { DeviceVerifyDialog, type Challenge } from "./DeviceVerifyDialog";
import { completeSignIn, loadRememberedLogin, sendLoginCode, signIn as requestSignIn, signInProblem, type SignInWith } from "./signinActions";
import { errorTextOr } from "../../shared";

type Tab = "account" | "phone";

/** The account tab: the account and the password, which the eye shows or hides; Enter signs in. */
function AccountFields({
  account,
  password,
  showPassword,
  onAccount,
  onPassword,
  onToggleShow,
  onEnter,
}: {
  account: string;
  password: string;
  showPassword: boolean;
  onAccount: (v: string) => void;
  onPassword: (v: string) => void;
  onToggleShow: () => void;
  onEnter: () => void;
}) {
  return (
    <div className="space-y-4">
      <label className="block">
        <span className="mb-1 block text-xs font-semibold text-gray-300">ID / 邮箱 / 手机号</span>
        <input className={inputClass} placeholder="请输入ID号、邮箱或手机号" value={account} onChange={(e) => onAccount(e.target.value)} />
      </label>
      <label className="block">
        <span className="mb-1 block text-xs font-semibold text-gray-300">密码</span>
        <div className="relative">
          <input
            className={`${inputClass} pr-10`}
            type={showPassword ? "text" : "password"}
            placeholder="请输入密码"
            value={password}
            onChange={(e) => onPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") onEnter();
            }}
          />
          <button
            type="button"
            aria-label={showPassword ? "隐藏密码" : "显示密码"}
            className="absolute right-2 top-1/2 -translate-y-1/2 text-gray-400"
            onClick={onToggleShow}
          >
            {showPassword ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
          </button>
        </div>
      </label>
    </div>
  );
}

/** The phone tab: the number, the code and the button that sends one (a countdown while it waits). */
function PhoneFields({
  phone,
  code,
  countdown,
  onPhone,
  onCode,
  onSend,
}: {
  phone: string;
  code: string;
  countdown: number;
  onPhone: (v: string) => void;
  onCode: (v: string) => void;
  onSend: () => void;
}) {
  return (
    <div className="space-y-4">
      <label className="block">
        <span className="mb-1 block text-xs font-semibold text-gray-300">手机号</span>
        <input className={inputClass} type="tel" maxLength={11} placeholder="请输入手机号" value={phone} onChange={(e) => onPhone(e.target.value)} />
      </label>
      <label className="block">
        <span className="mb-1 block text-xs font-semibold text-gray-300">
          验证码 <span className="font-normal text-gray-500">5分钟内有效</span>
        </span>
        <div className="flex gap-2">
          <input className={inputClass} maxLength={6} placeholder="请输入验证码" value={code} onChange={(e) => onCode(e.target.value)} />
          <button
            type="button"
            className="shrink-0 rounded-md bg-[#4E5058] px-3 text-sm text-white hover:bg-[#6D6F78] disabled:opacity-60"
            disabled={countdown > 0}
            onClick={onSend}
          >
            {countdown > 0 ? `${countdown}s` : "获取验证码"}
          </button>
        </div>
      </label>
    </div>
  );
}

export function LoginForm({ onSwitchToRegister }: { onSwitchToRegister: () => void }) {
  const serverUser = useAppStore((s) => s.serverUser);
  const [tab, setTab] = useState<Tab>("account");
  const [account, setAccount] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [countdown, startCountdown] = useCountdown();
  const [challenge, setChallenge] = useState<Challenge | null>(null);
  // What completes a verified sign-in: the tab and remember choice at the time of the request.
  const pendingRemember = useRef<{ username: string; password: string } | null>(null);

  useEffect(() => {
    let live = true;
    loadRememberedLogin()
      .then((saved) => {
        if (!live) return;
        if (saved.username) setAccount(saved.username);
        if (saved.password) setPassword(saved.password);
        if (saved.remember !== undefined) setRemember(saved.remember);
        if (saved.username) console.log(`[Login] Remembered account restored (password: ${saved.password ? "yes" : "no"})`);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  // One console line once the form has been painted and the page is free for input again (a task after
  // the frame that drew it): start-up measurements wait for it.
  const shown = serverUser === null;
  useEffect(() => {
    if (!shown) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => console.log("[Login] Sign-in form shown"));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [shown]);

  if (serverUser) return null;

  const sendCode = async () => {
    // A new request starts clean: an earlier refusal must not stand beside the countdown.
    setError("");
    const problem = await sendLoginCode(phone);
    if (problem) setError(problem);
    else startCountdown(60);
  };

  const finish = async (response: AuthSession) => {
    await completeSignIn(response, pendingRemember.current);
  };

  const signIn = async () => {
    setError("");
    const w: SignInWith = tab === "account" ? { tab, account, password } : { tab, phone, code };
    const problem = signInProblem(w);
    if (problem) return setError(problem);
    setBusy(true);
    try {
      pendingRemember.current = tab === "account" && remember ? { username: account, password } : null;
      const response = await requestSignIn(w);
      if (isDeviceChallenge(response)) {
        setChallenge(response);
        return;
      }
      await finish(response);
    } catch (e) {
      setError(errorTextOr(e, "登录失败"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <FullWindowScreen testId="login-form">
      {challenge ? (
        <DeviceVerifyDialog
          challenge={challenge}
          onSuccess={(response) => {
            setChallenge(null);
            setBusy(false);
            finish(response).catch((e) => setError(errorTextOr(e, "登录失败")));
          }}
          onCancel={() => {
            setChallenge(null);
            setBusy(false);
          }}
        />
      ) : (
        <div className="w-full max-w-md rounded-lg bg-[#313338] p-6 shadow-2xl" data-testid="screen-card">
          <div className="mb-4 text-center">
            <div className="mb-1 text-3xl">👋</div>
            <h1 className="text-2xl font-semibold text-white">欢迎回来</h1>
            <p className="mt-1 text-sm text-gray-400">登录您的账户，继续探索</p>
          </div>
          <ErrorBanner text={error} />
          <div className="mb-4 flex rounded-md bg-[#1E1F22] p-1" role="tablist">
            {(["account", "phone"] as const).map((t) => (
              <button
                key={t}
                type="button"
                role="tab"
                aria-selected={tab === t}
                className={`flex-1 rounded py-1.5 text-sm ${tab === t ? "bg-[#404249] text-white" : "text-gray-400"}`}
                onClick={() => setTab(t)}
              >
                {t === "account" ? "账户" : "手机"}
              </button>
            ))}
          </div>
          {tab === "account" ? (
            <AccountFields
              account={account}
              password={password}
              showPassword={showPassword}
              onAccount={setAccount}
              onPassword={setPassword}
              onToggleShow={() => setShowPassword((v) => !v)}
              onEnter={() => void signIn()}
            />
          ) : (
            <PhoneFields phone={phone} code={code} countdown={countdown} onPhone={setPhone} onCode={setCode} onSend={() => void sendCode()} />
          )}
          <label className="mt-3 flex cursor-pointer items-center gap-2 text-sm text-gray-300">
            <input type="checkbox" role="switch" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
            记住账户和密码
          </label>
          <button type="button" className={`${primaryButton} mt-4`} disabled={busy} onClick={() => void signIn()}>
            {busy ? (
              <>
                <Spinner />
                登录中...
              </>
            ) : (
              "登录"
            )}
          </button>
          <p className="mt-3 text-center text-sm text-gray-400">
            还没有账户？
            <button type="button" className="text-[#00A8FC] hover:underline" onClick={onSwitchToRegister}>
              立即注册
            </button>
          </p>
        </div>
      )}
    </FullWindowScreen>
  );
}

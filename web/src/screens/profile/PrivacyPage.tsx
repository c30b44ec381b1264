// Privacy and security preferences: shown and held only while the page is open; nothing is stored, sent
// or applied.
import { useState } from "react";
import { Switch } from "../../kit";
import { PageHeader, SettingRow } from "./parts";

const DM_CHOICES = [
  { id: "everyone", label: "所有人" },
  { id: "friends", label: "仅好友" },
  { id: "none", label: "不允许" },
];

interface SwitchEntry {
  label: string;
  description: string;
  on: boolean;
}

const GROUPS: { title: string; switches: SwitchEntry[] }[] = [
  {
    title: "隐私控制",
    switches: [
      { label: "显示在线状态", description: "允许他人查看你的在线状态", on: true },
      { label: "显示阅读状态", description: "发送消息时显示已读状态", on: true },
      { label: "活动状态", description: "显示你正在做什么", on: true },
    ],
  },
  {
    title: "安全",
    switches: [
      { label: "两步验证", description: "登录时需要输入手机验证码", on: false },
      { label: "登录验证码", description: "每次登录发送验证码到手机", on: false },
      { label: "IP地址保护", description: "陌生IP地址登录需要验证", on: false },
    ],
  },
  {
    title: "数据使用",
    switches: [
      { label: "个性化推荐", description: "根据你的使用习惯推荐内容", on: true },
      { label: "分析数据", description: "发送使用数据帮助改进产品", on: true },
    ],
  },
];

const FIRST_VALUES: Record<string, boolean> = Object.fromEntries(GROUPS.flatMap((g) => g.switches.map((s) => [s.label, s.on])));

export function PrivacyPage() {
  const [dm, setDm] = useState("friends");
  const [values, setValues] = useState(FIRST_VALUES);

  return (
    <div className="max-w-[40rem] overflow-y-auto" data-testid="privacy-page">
      <PageHeader title="隐私与安全" subtitle="管理你的隐私设置和安全选项" />
      {GROUPS.map((group) => (
        <section key={group.title} className="mb-6">
          <h3 className="mb-2 text-xs font-semibold uppercase text-gray-300">{group.title}</h3>
          <div className="space-y-2">
            {group.title === "隐私控制" && (
              <SettingRow label="允许私信" description="谁可以给你发送私信">
                <div className="flex gap-1" role="radiogroup" aria-label="允许私信">
                  {DM_CHOICES.map((c) => (
                    <button
                      key={c.id}
                      type="button"
                      role="radio"
                      aria-checked={dm === c.id}
                      className={`rounded px-2.5 py-1 text-xs ${dm === c.id ? "bg-[#5865F2] text-white" : "bg-[#1E1F22] text-gray-300"}`}
                      onClick={() => setDm(c.id)}
                    >
                      {c.label}
                    </button>
                  ))}
                </div>
              </SettingRow>
            )}
            {group.switches.map((s) => (
              <SettingRow key={s.label} label={s.label} description={s.description}>
                <Switch on={values[s.label]} label={s.label} onChange={(v) => setValues((all) => ({ ...all, [s.label]: v }))} />
              </SettingRow>
            ))}
            {group.title === "数据使用" && (
              <SettingRow label="使用数据下载" description="下载你的所有使用数据">
                <button type="button" className="rounded bg-[#4E5058] px-3 py-1 text-xs text-white">
                  下载
                </button>
              </SettingRow>
            )}
          </div>
        </section>
      ))}
    </div>
  );
}

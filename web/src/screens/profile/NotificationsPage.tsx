// Notification preferences: shown and held only while the page is open; nothing is stored or applied.
import { AtSign, Bell, MessageCircle, Volume2 } from "lucide-react";
import { useState } from "react";
import { Switch } from "../../kit";
import { PageHeader, SettingRow } from "./parts";

const SWITCHES = [
  { label: "启用通知", description: "接收新消息和活动通知", on: true, icon: Bell },
  { label: "提示音", description: "收到消息时播放提示音", on: true, icon: Volume2 },
  { label: "@提及通知", description: "有人@你时发送通知", on: false, icon: AtSign },
  { label: "私信通知", description: "接收私信消息通知", on: true, icon: MessageCircle },
];

export function NotificationsPage() {
  const [values, setValues] = useState(() => SWITCHES.map((s) => s.on));
  return (
    <div className="max-w-[40rem]" data-testid="notifications-page">
      <PageHeader title="通知设置" subtitle="自定义你的通知偏好" />
      <div className="space-y-2">
        {SWITCHES.map(({ label, description, icon: Icon }, i) => (
          <SettingRow key={label} icon={<Icon className="h-5 w-5" />} label={label} description={description}>
            <Switch on={values[i]} label={label} onChange={(v) => setValues((all) => all.map((x, j) => (j === i ? v : x)))} />
          </SettingRow>
        ))}
      </div>
    </div>
  );
}

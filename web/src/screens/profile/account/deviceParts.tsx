// A device's picture and presence dot.
import { Cpu, Laptop, Monitor, Smartphone } from "lucide-react";
import { deviceKind, type LoginSession } from "./devices";

const ICONS = { monitor: Monitor, chip: Cpu, phone: Smartphone, laptop: Laptop };

export function DeviceIcon({ session, className }: { session: LoginSession; className?: string }) {
  const kind = deviceKind(session);
  const Icon = ICONS[kind];
  return <Icon className={className} data-kind={kind} />;
}

export function PresenceDot({ online, className = "" }: { online: boolean; className?: string }) {
  return <span className={`rounded-full ${online ? "bg-green-500" : "bg-gray-500"} ${className}`} />;
}

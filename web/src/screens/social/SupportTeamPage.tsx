import { Headphones, X } from "lucide-react";
import { useCallback, useEffect, useState, type MouseEvent } from "react";
import { ContextMenu, ContextMenuItem, ModalLayer } from "../../kit";
import { Avatar, Loading } from "./parts";
import { staffName, type StaffMember } from "./model";
import { consult, loadStaff } from "./socialActions";

const kindLabel = (m: StaffMember) => (m.member_type === "human" ? "人工客服" : "机器人客服");
const isOnline = (m: StaffMember) => m.online_status === "online";

/** Settings section "support": the service's support staff, and a direct message to one of them. */
export function SupportTeamPage() {
  const [loading, setLoading] = useState(true);
  const [staff, setStaff] = useState<{ humans: StaffMember[]; bots: StaffMember[] }>({ humans: [], bots: [] });
  const [profile, setProfile] = useState<StaffMember | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; member: StaffMember } | null>(null);

  useEffect(() => {
    let live = true;
    void loadStaff().then((staff) => {
      if (!live) return;
      if (staff) setStaff(staff);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, []);

  const closeMenu = useCallback(() => setMenu(null), []);
  const openMenu = (e: MouseEvent, member: StaffMember) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, member });
  };
  const startConsult = (member: StaffMember) => {
    setMenu(null);
    void consult(member);
  };

  const section = (title: string, members: StaffMember[]) =>
    members.length > 0 && (
      <section className="mb-6">
        <h3 className="mb-3 text-xs font-bold uppercase text-gray-400">{title}</h3>
        <div className="flex flex-wrap gap-3">
          {members.map((m) => (
            <button
              key={m.bot_id}
              type="button"
              data-staff={m.bot_id}
              className="flex w-28 flex-col items-center gap-2 rounded-lg bg-[#2B2D31] p-3 hover:bg-[#35373C]"
              onClick={() => setProfile(m)}
              onContextMenu={(e) => openMenu(e, m)}
            >
              <Avatar name={staffName(m)} avatar={m.avatar_url} size="h-12 w-12 text-lg" online={isOnline(m)} />
              <span className="w-full truncate text-center text-sm text-white">{staffName(m)}</span>
            </button>
          ))}
        </div>
      </section>
    );

  return (
    <div data-testid="support-page">
      <h2 className="flex items-center gap-2 text-xl font-semibold text-white">
        <Headphones className="h-5 w-5 text-[#5865F2]" />
        乌玛罗客服团队
      </h2>
      <p className="mb-6 mt-1 text-sm text-gray-400">有问题随时找我们，可以帮你解决各种使用及技术问题。</p>
      {loading ? (
        <Loading />
      ) : staff.humans.length === 0 && staff.bots.length === 0 ? (
        <div className="py-10 text-center">
          <p className="text-sm text-gray-300">暂无客服在线</p>
          <p className="mt-1 text-xs text-gray-500">请稍后再来</p>
        </div>
      ) : (
        <>
          {section("机器人客服", staff.bots)}
          {section("人工客服", staff.humans)}
        </>
      )}
      {profile && (
        <ModalLayer className="" onBackdrop={() => setProfile(null)}>
          <div
            role="dialog"
            aria-label={staffName(profile)}
            className="relative flex w-72 flex-col items-center gap-2 rounded-xl bg-[#2B2D31] p-6 shadow-2xl"
          >
            <button
              type="button"
              aria-label="关闭"
              className="absolute right-3 top-3 text-gray-400 hover:text-white"
              onClick={() => setProfile(null)}
            >
              <X className="h-4 w-4" />
            </button>
            <Avatar name={staffName(profile)} avatar={profile.avatar_url} size="h-20 w-20 text-3xl" online={isOnline(profile)} />
            <p className="text-lg font-semibold text-white">{staffName(profile)}</p>
            <span className="rounded bg-[#5865F2]/20 px-2 py-0.5 text-xs text-[#A5B4FC]">{kindLabel(profile)}</span>
            <span className={`text-xs ${isOnline(profile) ? "text-green-400" : "text-gray-400"}`}>{isOnline(profile) ? "● 在线" : "○ 离线"}</span>
            <button
              type="button"
              className="mt-3 w-full rounded-lg bg-[#5865F2] py-2 text-sm text-white hover:bg-[#4752C4]"
              onClick={() => {
                const member = profile;
                setProfile(null);
                void consult(member);
              }}
            >
              咨询客服
            </button>
          </div>
        </ModalLayer>
      )}
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={closeMenu}>
          <ContextMenuItem onClick={() => startConsult(menu.member)}>咨询客服</ContextMenuItem>
        </ContextMenu>
      )}
    </div>
  );
}

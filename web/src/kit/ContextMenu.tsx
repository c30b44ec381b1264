import { Children, useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { placeMenu } from "./placeMenu";
import { LAYER } from "./layers";

export interface ContextMenuProps {
  x: number;
  y: number;
  onClose: () => void;
  children?: ReactNode;
}

export function ContextMenu({ x, y, onClose, children }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    setPos(placeMenu(x, y, width, height, window.innerWidth, window.innerHeight));
  }, [x, y, children]);

  useEffect(() => {
    // Capture phase: the menu closes before any other handler sees the press or the key.
    const onPress = (e: Event) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [onClose]);

  const groups = Children.toArray(children);
  return (
    <div
      ref={ref}
      role="menu"
      data-testid="context-menu"
      className={`fixed ${LAYER.menu} flex min-w-[180px] flex-col gap-3 rounded-lg border border-gray-200 bg-white py-3 shadow-xl`}
      style={{ left: pos.left, top: pos.top }}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {groups.map((group, i) => (
        <div key={i}>{group}</div>
      ))}
    </div>
  );
}

export interface ContextMenuItemProps {
  onClick?: () => void;
  children?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
}

export function ContextMenuItem({ onClick, children, danger, disabled }: ContextMenuItemProps) {
  const handle = (e: MouseEvent) => {
    e.stopPropagation();
    if (!disabled) onClick?.();
  };
  const colour = disabled ? "cursor-not-allowed text-gray-300" : danger ? "text-rose-600 hover:bg-rose-50" : "text-gray-700 hover:bg-gray-100";
  return (
    <button
      type="button"
      role="menuitem"
      aria-disabled={disabled || undefined}
      className={`flex w-full items-center gap-2 px-4 py-1.5 text-left text-sm ${colour}`}
      onClick={handle}
    >
      {children}
    </button>
  );
}

export function ContextMenuSeparator() {
  return <div className="h-px bg-gray-200" role="separator" />;
}

import type { ReactNode } from "react";

export interface PageHeadingProps {
  title: string;
  subtitle?: string;
  /** Drawn before the title, e.g. a 20 px icon in the page's colour. */
  icon?: ReactNode;
  className?: string;
}

/** The heading of a settings page: its title and a grey line under it. */
export function PageHeading({ title, subtitle, icon, className }: PageHeadingProps) {
  return (
    <header className={className}>
      <h2 className="flex items-center gap-2 text-xl font-semibold text-white">
        {icon}
        {title}
      </h2>
      {subtitle && <p className="mt-1 text-sm text-gray-400">{subtitle}</p>}
    </header>
  );
}

// A closed <select> drawn wholly by the page. Left to the platform, WebKitGTK paints its own light box and
// puts our text colour on it, so a dark form's chosen entry would be near-white on near-white.
import { ChevronDown } from "lucide-react";
import type { SelectHTMLAttributes } from "react";

export function Select({ className = "", children, ...props }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <span className="relative block w-full">
      <select {...props} className={`${className} appearance-none pr-8`}>
        {children}
      </select>
      <ChevronDown aria-hidden="true" className="pointer-events-none absolute right-2 top-1/2 h-4 w-4 -translate-y-1/2 opacity-60" />
    </span>
  );
}

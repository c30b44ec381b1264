export const MENU_MARGIN = 8;

export interface MenuPlacement {
  left: number;
  top: number;
}

/**
 * Opens the menu at the point, flipping to the left of or above the point when it would cross the window's
 * edge, and keeps it MENU_MARGIN inside the window.
 */
export function placeMenu(x: number, y: number, w: number, h: number, W: number, H: number): MenuPlacement {
  const m = MENU_MARGIN;
  let left = x;
  if (x + w + m > W) left = Math.max(m, x - w);
  left = Math.max(m, Math.min(left, W - w - m));
  let top = y;
  if (y + h + m > H) top = Math.max(m, y - h);
  top = Math.max(m, Math.min(top, H - h - m));
  return { left, top };
}

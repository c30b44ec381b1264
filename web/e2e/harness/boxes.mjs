// Where elements lie in the window as the user sees it, without scrolling.

/**
 * Whether the element lies wholly inside the window, below `top` px (a drag strip), and is what its
 * centre hits: not cut by the window's edge nor hidden under a scrolling box's edge or another layer.
 */
export function inSight(locator, top = 0) {
  return locator.evaluate((el, minTop) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.top >= minTop && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && el.contains(hit);
  }, top);
}

/** Resolves once the element's entry animations (those that end) have run. */
export function settled(locator) {
  return locator.evaluate((el) =>
    Promise.all(
      el
        .getAnimations({ subtree: true })
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

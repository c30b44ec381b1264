// Contrast of what a user must read in controls: the chosen text of every <select> and every placeholder
// against the colour drawn behind it, as WCAG defines it.

/** In the page: [{ what, ratio }] for each visible <select> and placeholder of the document. */
export function readability(page) {
  return page.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    // Any CSS colour (oklch, color-mix, …) as sRGB bytes and an alpha in 0..1, through the canvas.
    const rgba = (css) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = "#000";
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return a === 0 ? [0, 0, 0, 0] : [r / (a / 255), g / (a / 255), b / (a / 255), a / 255];
    };
    const over = (top, below) =>
      top
        .slice(0, 3)
        .map((c, i) => c * top[3] + below[i] * (1 - top[3]))
        .concat(1);
    // The colour behind an element: its own and its ancestors' backgrounds laid over the page's white.
    const backdrop = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      return layers.reduceRight((below, top) => over(top, below), [255, 255, 255, 1]);
    };
    const luminance = ([r, g, b]) => {
      const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const ratio = (fg, bg) => {
      const [a, b] = [luminance(over(fg, bg)), luminance(bg)].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05);
    };
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
    const out = [];
    for (const el of document.querySelectorAll("select")) {
      if (!shown(el)) continue;
      // Left to the platform, a closed <select> is drawn by WebKitGTK as its own light box whatever our
      // background says; only our text colour goes on it.
      const style = getComputedStyle(el);
      const behind = style.appearance === "none" ? backdrop(el) : [255, 255, 255, 1];
      out.push({ what: `select ${el.getAttribute("aria-label") ?? el.name ?? ""}`, ratio: ratio(rgba(style.color), behind) });
    }
    for (const el of document.querySelectorAll("input[placeholder], textarea[placeholder]")) {
      if (!shown(el) || el.placeholder === "") continue;
      const colour = rgba(getComputedStyle(el, "::placeholder").color);
      out.push({ what: `hint "${el.placeholder}"`, ratio: ratio(colour, backdrop(el)) });
    }
    return out;
  });
}

/** Those of `readability` under 4.5:1, as readable lines. */
export async function hardToRead(page) {
  return (await readability(page)).filter((r) => r.ratio < 4.5).map((r) => `${r.what}: ${r.ratio.toFixed(2)}`);
}

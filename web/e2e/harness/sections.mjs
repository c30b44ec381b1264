// The settings dialog's section ids, in display order, read from the page's own table.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const table = readFileSync(join(here, "..", "..", "src", "frame", "sections.ts"), "utf8");

export const SETTINGS_SECTION_IDS = [...table.matchAll(/\{ id: "([a-z]+)"/g)].map((m) => m[1]);

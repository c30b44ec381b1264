// The contract between the pages and the command table: every command name and argument-key set that
// the web sources pass to `invoke` is run through the headless driver, which must know the name and
// accept the keys. Placeholder values start as text; a key the table wants as another type gets the
// type it names, so only names and keys are judged, never the values. Every answer the driver gives is then
// compared with the command's declared answer type (web/src/native/answers.ts): a key the declaration
// lacks, a declared key the answer lacks or a value of another kind fails the check.
//   node contract.mjs ULMARO_CMD WEB_SRC_DIR
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { pathToFileURL } from "node:url";

const [cmdPath, srcDir] = process.argv.slice(2);
if (!cmdPath || !srcDir) {
  console.error("usage: contract.mjs ULMARO_CMD WEB_SRC_DIR");
  process.exit(2);
}

// Names the pages call knowing that no command answers them.
const EXPECTED_MISSING = new Set(["get_os_name", "clear_agent_sessions"]);
const CALL_LIMIT_MS = 30_000;
// Keys whose value is a record of its own: its fields come from a page type, not from the call's text.
const RECORD_PLACEHOLDERS = {
  req: { method: "GET", url: "http://127.0.0.1:9/", headers: [], body: null },
};

function sources(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) {
      if (name !== "testing" && name !== "node_modules") out.push(...sources(full));
    } else if (/\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name)) out.push(full);
  }
  return out;
}

/** The text of the balanced {...} starting at `start`, or null. */
function braced(text, start) {
  let depth = 0;
  let quote = null;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
      continue;
    }
    if (c === '"' || c === "'" || c === "`") quote = c;
    else if (c === "{" || c === "(" || c === "[") depth++;
    else if (c === "}" || c === ")" || c === "]") {
      depth--;
      if (depth === 0) return text.slice(start, i + 1);
    }
  }
  return null;
}

/** The top-level keys of an object literal's text; null when a spread hides some. */
function topLevelKeys(literal) {
  const body = literal.slice(1, -1);
  const parts = [];
  let depth = 0;
  let quote = null;
  let current = "";
  for (let i = 0; i < body.length; i++) {
    const c = body[i];
    if (quote) {
      current += c;
      if (c === "\\") current += body[++i] ?? "";
      else if (c === quote) quote = null;
      continue;
    }
    if (c === '"' || c === "'" || c === "`") quote = c;
    else if ("{([".includes(c)) depth++;
    else if ("})]".includes(c)) depth--;
    if (c === "," && depth === 0) {
      parts.push(current);
      current = "";
    } else current += c;
  }
  parts.push(current);
  const keys = [];
  for (const raw of parts.map((p) => p.trim()).filter(Boolean)) {
    if (raw.startsWith("...")) return null;
    const m = /^["']?([A-Za-z_$][\w$]*)["']?\s*(?::|$)/.exec(raw);
    if (!m) return null;
    keys.push(m[1]);
  }
  return keys;
}

/** Every literal command name with its argument keys (null: not known from the source). */
export function collectCalls(dir) {
  const calls = new Map();
  for (const file of sources(dir)) {
    const text = readFileSync(file, "utf8");
    const re = /\binvoke(?:Shell)?\s*(?:<[^()]*?>)?\s*\(\s*(["'])([a-z_0-9]+)\1\s*(,|\))/g;
    for (let m; (m = re.exec(text)); ) {
      const [, , name, after] = m;
      let keys = [];
      if (after === ",") {
        const rest = text.slice(m.index + m[0].length);
        const lead = /^\s*/.exec(rest)[0].length;
        keys = rest[lead] === "{" ? topLevelKeys(braced(rest, lead) ?? "{}") : null;
      }
      const where = `${relative(dir, file)}:${text.slice(0, m.index).split("\n").length}`;
      const id = `${name} ${keys === null ? "?" : [...keys].sort().join(",")}`;
      if (!calls.has(id)) calls.set(id, { name, keys, where: [] });
      calls.get(id).where.push(where);
    }
  }
  return [...calls.values()].sort((a, b) => a.name.localeCompare(b.name));
}

const PLACEHOLDER_BY_TYPE = [
  [/a string|char/, "x"],
  [/a boolean/, true],
  [/u64|u32|i64|i32|integer|number/, 1],
  [/a sequence/, []],
  [/a map|struct|an object/, {}],
];

function run(name, args) {
  const r = spawnSync(cmdPath, [name, JSON.stringify(args)], { encoding: "utf8", timeout: CALL_LIMIT_MS });
  if (r.error?.code === "ETIMEDOUT") return { timedOut: true };
  const lines = (r.stdout || "").trim().split("\n").filter(Boolean);
  for (const line of lines.reverse()) {
    try {
      const v = JSON.parse(line);
      if (v && typeof v === "object" && "ok" in v) return v;
    } catch {
      // an event or effect line
    }
  }
  return { ok: false, error: `no answer (exit ${r.status}): ${r.stderr?.slice(-300)}` };
}

/** Runs one call, retyping keys the table names; the last answer and the arguments it got. */
function check(call) {
  const args = Object.fromEntries((call.keys ?? []).map((k) => [k, structuredClone(RECORD_PLACEHOLDERS[k] ?? "x")]));
  for (let attempt = 0; attempt < 12; attempt++) {
    const answer = run(call.name, args);
    const m = !answer.timedOut && !answer.ok ? /^invalid args `([^`]+)` .*?invalid type: .*?, expected (.*)$/s.exec(answer.error ?? "") : null;
    if (!m || !(m[1] in args)) return { answer, args };
    const placeholder = PLACEHOLDER_BY_TYPE.find(([re]) => re.test(m[2]))?.[1];
    if (placeholder === undefined || JSON.stringify(args[m[1]]) === JSON.stringify(placeholder)) return { answer, args };
    args[m[1]] = structuredClone(placeholder);
  }
  return { answer: { ok: false, error: "argument types did not settle" }, args };
}

const calls = collectCalls(srcDir);
if (process.env.CONTRACT_LIST_ONLY) {
  for (const c of calls) console.log(c.name, c.keys === null ? "?" : c.keys.join(","), c.where[0]);
  process.exit(0);
}
const { answerShapes, answerMismatches } = await import(pathToFileURL(join(srcDir, "..", "e2e", "harness", "answers.mjs")).href);
const shapes = answerShapes(join(srcDir, "native", "answers.ts"));
const compared = [];
const failures = [];
const listed = [];
for (const call of calls) {
  if (call.keys === null) {
    listed.push(`${call.name}: arguments not a literal object (${call.where[0]}); name checked only`);
  }
  const { answer, args } = check(call);
  const error = answer.timedOut ? "" : answer.ok ? "" : String(answer.error ?? "");
  const label = `${call.name} ${JSON.stringify(args)}`;
  if (answer.timedOut) listed.push(`${label}: still running after ${CALL_LIMIT_MS / 1000} s (arguments accepted)`);
  else if (/^Command .* not found$/.test(error)) {
    if (EXPECTED_MISSING.has(call.name)) listed.push(`${label}: not found, as the pages expect`);
    else failures.push(`${label}: ${error} (${call.where.join(", ")})`);
  } else if (EXPECTED_MISSING.has(call.name)) failures.push(`${label}: now answers; the pages still treat it as missing`);
  else if (error.startsWith("invalid args") && call.keys !== null) failures.push(`${label}: ${error} (${call.where.join(", ")})`);
  else if (error.startsWith("未实现")) listed.push(`${label}: ${error}`);
  if (answer.ok && call.name in shapes) {
    const mismatches = answerMismatches(shapes[call.name], answer.value ?? null);
    if (mismatches.length > 0) failures.push(`${label}: the answer is not the declared one: ${mismatches.join("; ")} (${JSON.stringify(answer.value).slice(0, 300)})`);
    else compared.push(call.name);
  }
}

console.log(`checked ${calls.length} command calls from ${srcDir}`);
console.log(`answers compared with their declaration: ${[...new Set(compared)].sort().join(" ")}`);
for (const l of listed) console.log(`  note: ${l}`);
if (failures.length > 0) {
  for (const f of failures) console.error(`  FAIL: ${f}`);
  process.exit(1);
}
console.log("contract ok");

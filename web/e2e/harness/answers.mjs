// The native commands' declared answers (src/native/answers.ts) for Node: their example values for the
// page-test mock, and their types, read with the TypeScript checker, for the command contract check, which
// compares the driver's real answers with them.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const WEB_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const ANSWERS_FILE = join(WEB_DIR, "src", "native", "answers.ts");
const ts = createRequire(join(WEB_DIR, "package.json"))("typescript");

/** The declaration's example answers, by command name. */
export async function loadAnswers(file = ANSWERS_FILE) {
  const { outputText } = ts.transpileModule(readFileSync(file, "utf8"), {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  const mod = await import(`data:text/javascript;base64,${Buffer.from(outputText).toString("base64")}`);
  return mod.COMMAND_ANSWERS;
}

// ---- shapes: what a declared type lets an answer be ----
// { any } | { prim: "string"|"number"|"boolean"|"null" } | { union: [shape] } | { array: shape }
// | { object: { key: { optional, shape } } }

function shapeOf(checker, type, depth = 0) {
  const F = ts.TypeFlags;
  if (depth > 8 || type.flags & (F.Any | F.Unknown)) return { any: true };
  if (type.flags & F.Boolean) return { prim: "boolean" };
  if (type.isUnion()) {
    const parts = type.types.filter((t) => !(t.flags & F.Undefined)).map((t) => shapeOf(checker, t, depth + 1));
    if (parts.some((p) => p.any)) return { any: true };
    return parts.length === 1 ? parts[0] : { union: parts };
  }
  if (type.flags & F.StringLike) return { prim: "string" };
  if (type.flags & F.NumberLike) return { prim: "number" };
  if (type.flags & F.BooleanLike) return { prim: "boolean" };
  if (type.flags & F.Null) return { prim: "null" };
  if (checker.isArrayType(type)) return { array: shapeOf(checker, checker.getTypeArguments(type)[0], depth + 1) };
  if (checker.isTupleType(type)) {
    const items = checker.getTypeArguments(type).map((t) => shapeOf(checker, t, depth + 1));
    return { array: items.length === 1 ? items[0] : { union: items } };
  }
  if (type.flags & F.Object) {
    if (checker.getIndexInfosOfType(type).length > 0) return { any: true };
    const object = {};
    for (const p of checker.getPropertiesOfType(type)) {
      object[p.name] = { optional: (p.flags & ts.SymbolFlags.Optional) !== 0, shape: shapeOf(checker, checker.getTypeOfSymbol(p), depth + 1) };
    }
    return { object };
  }
  return { any: true };
}

/** Each declared command's answer shape, from the checker's view of the declaration's type. */
export function answerShapes(file = ANSWERS_FILE) {
  const program = ts.createProgram([file], {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    lib: ["lib.es5.d.ts"],
    skipLibCheck: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file);
  const moduleSymbol = checker.getSymbolAtLocation(source);
  const answers = checker.getExportsOfModule(moduleSymbol).find((s) => s.name === "COMMAND_ANSWERS");
  if (!answers) throw new Error(`no COMMAND_ANSWERS in ${file}`);
  const shapes = {};
  for (const p of checker.getPropertiesOfType(checker.getTypeOfSymbol(answers))) shapes[p.name] = shapeOf(checker, checker.getTypeOfSymbol(p));
  return shapes;
}

function kindOf(value) {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

/** Where `value` departs from `shape`: a list of "path: what" texts, empty when it fits. */
export function answerMismatches(shape, value, path = "answer") {
  if (shape.any) return [];
  if (shape.union) {
    const tries = shape.union.map((s) => answerMismatches(s, value, path));
    return tries.some((t) => t.length === 0) ? [] : tries.sort((a, b) => a.length - b.length)[0];
  }
  if (shape.prim) return kindOf(value) === shape.prim ? [] : [`${path}: ${kindOf(value)} where the declaration has ${shape.prim}`];
  if (shape.array) {
    if (!Array.isArray(value)) return [`${path}: ${kindOf(value)} where the declaration has a list`];
    return value.flatMap((v, i) => answerMismatches(shape.array, v, `${path}[${i}]`));
  }
  if (kindOf(value) !== "object") return [`${path}: ${kindOf(value)} where the declaration has an object`];
  const out = [];
  for (const key of Object.keys(value)) {
    if (!(key in shape.object)) out.push(`${path}.${key}: not declared`);
  }
  for (const [key, { optional, shape: inner }] of Object.entries(shape.object)) {
    if (!(key in value)) {
      if (!optional) out.push(`${path}.${key}: declared but missing`);
    } else out.push(...answerMismatches(inner, value[key], `${path}.${key}`));
  }
  return out;
}

// The folder rules of the web pages, as a local ESLint plugin.
//
// A "room" is a top-level folder of src/ (store, native, api, ...), or one folder under src/screens/.
// - index-only: an import that leaves its room names the other room's folder, so it goes through that
//   folder's index.ts and a room can reorganise its files without breaking its users.
// - layers: a room imports only rooms of a lower layer. Dependencies then point one way, and no two
//   rooms can import each other. The test-support room is open to test files of every room.
// - layers-in-kit: a layer over the whole window ("fixed inset-0") and a stacking number ("z-[5000]") come
//   from kit/ (ModalLayer, LAYER), so one scale orders every dialog, menu and notice; only the full-window
//   screens named below draw their own layer (with the scale's number).
// - screen-actions: a screen folder keeps its calls to the service and the shell, and the decisions around
//   them, in modules named for what they do and ending in "Actions.ts" (screens/bots/creationActions.ts,
//   screens/community/sidebar/sidebarActions.ts); every other module of the folder, components included,
//   takes from the service and shell rooms only types, hooks and the pure helpers named below.
import fs from "node:fs";
import path from "node:path";

const SRC = path.resolve(import.meta.dirname, "../src");

/** Lower layers first; rooms of one layer do not import each other. */
const LAYERS = [
  // The page's small rules and the records the REST client and the store share: below everything.
  ["shared"],
  ["native", "kit", "styles"],
  // The REST client speaks the service's records and the store keeps the page's: neither imports the other.
  ["api", "store", "testing"],
  ["realtime", "gateway_link"],
  ["bot_bridge"],
  ["screens/*"],
  ["frame"],
  ["."],
];

const TEST_ONLY = new Set(["testing"]);

const SCRIPT = /\.(ts|tsx|js|mjs)$/;

const isFolder = (absolute) => fs.existsSync(absolute) && fs.statSync(absolute).isDirectory();

/** The room of a file or folder under src/, and the folder that stands for it; null outside src/. */
function roomOf(absolute) {
  const rel = path.relative(SRC, absolute);
  if (rel.startsWith("..") || path.isAbsolute(rel)) return null;
  const parts = rel.split(path.sep);
  const deeper = parts.length > 2 || (parts.length === 2 && isFolder(absolute));
  if (parts[0] === "screens" && deeper) return { name: `screens/${parts[1]}`, folder: `screens/${parts[1]}` };
  if (parts.length > 1 || isFolder(absolute)) return { name: parts[0], folder: parts[0] };
  return { name: ".", folder: "" };
}

function layerOf(room) {
  const key = room.startsWith("screens/") || room === "screens" ? "screens/*" : room;
  return LAYERS.findIndex((layer) => layer.includes(key));
}

/** Calls check(node, specifier) for every relative import, re-export and literal dynamic import. */
function visitImports(check) {
  const fromSource = (node) => {
    if (node.source && typeof node.source.value === "string") check(node.source, node.source.value);
  };
  return {
    ImportDeclaration: fromSource,
    ExportNamedDeclaration: fromSource,
    ExportAllDeclaration: fromSource,
    ImportExpression(node) {
      if (node.source.type === "Literal" && typeof node.source.value === "string") check(node.source, node.source.value);
    },
  };
}

function resolveTarget(context, specifier) {
  if (!specifier.startsWith(".")) return null;
  const file = context.filename;
  const from = roomOf(file);
  const absolute = path.resolve(path.dirname(file), specifier);
  const to = roomOf(absolute);
  if (!from || !to || from.name === to.name) return null;
  return { from, to, absolute, file };
}

const indexOnly = {
  meta: {
    type: "problem",
    docs: { description: "imports from another folder go through that folder's index.ts" },
    messages: { deep: "Import '{{specifier}}' through the folder's index: '{{folder}}'." },
    schema: [],
  },
  create(context) {
    return visitImports((node, specifier) => {
      const target = resolveTarget(context, specifier);
      if (!target) return;
      const rel = path.relative(SRC, target.absolute).split(path.sep).join("/");
      // Style sheets and other assets are files, not modules with an index.
      if (path.extname(rel) !== "" && !SCRIPT.test(rel)) return;
      if (rel.replace(SCRIPT, "") === target.to.folder) return;
      let folder = path.relative(path.dirname(target.file), path.join(SRC, target.to.folder)).split(path.sep).join("/");
      if (!folder.startsWith(".")) folder = `./${folder}`;
      context.report({ node, messageId: "deep", data: { specifier, folder } });
    });
  },
};

const layers = {
  meta: {
    type: "problem",
    docs: { description: "a folder imports only folders of a lower layer" },
    messages: {
      upward: "'{{from}}' may not import '{{to}}': dependencies point down ({{order}}).",
      testOnly: "'{{to}}' is for tests only.",
      unknown: "'{{room}}' has no place in the folder layers of eslint/folders.js.",
    },
    schema: [],
  },
  create(context) {
    const isTest = /\.test\.tsx?$/.test(context.filename);
    return visitImports((node, specifier) => {
      const target = resolveTarget(context, specifier);
      if (!target) return;
      const { from, to } = target;
      if (TEST_ONLY.has(to.name)) {
        if (!isTest && !TEST_ONLY.has(from.name)) context.report({ node, messageId: "testOnly", data: { to: to.name } });
        return;
      }
      const a = layerOf(from.name);
      const b = layerOf(to.name);
      for (const [room, layer] of [
        [from.name, a],
        [to.name, b],
      ]) {
        if (layer < 0) {
          context.report({ node, messageId: "unknown", data: { room } });
          return;
        }
      }
      if (b >= a) {
        const order = LAYERS.map((l) => l.join(", ")).join(" < ");
        context.report({ node, messageId: "upward", data: { from: from.name, to: to.name, order } });
      }
    });
  },
};

/** Screens that are the whole window themselves, not a dialog over it. */
const FULL_WINDOW_SCREENS = new Set([
  "screens/signin/common.tsx",
  "screens/wizard/AiSetupWizard.tsx",
  "screens/conversation/ImagePreview.tsx",
  "screens/profile/account/AccountSecurity.tsx",
]);

const layersInKit = {
  meta: {
    type: "problem",
    docs: { description: "full-window layers and stacking numbers come from kit/" },
    messages: {
      fullWindow: "A layer over the whole window comes from kit/ (ModalLayer or ModalFrame).",
      stacking: "'{{z}}': take the layer from kit's LAYER scale.",
    },
    schema: [],
  },
  create(context) {
    const rel = path.relative(SRC, context.filename).split(path.sep).join("/");
    if (rel.startsWith("..") || rel.startsWith("kit/") || /\.test\.tsx?$/.test(rel)) return {};
    const check = (node, text) => {
      const z = /\bz-\[\d+\]/.exec(text);
      if (z) context.report({ node, messageId: "stacking", data: { z: z[0] } });
      if (/(^|\s)fixed(\s|$)/.test(text) && /(^|\s)inset-0(\s|$)/.test(text) && !FULL_WINDOW_SCREENS.has(rel))
        context.report({ node, messageId: "fullWindow" });
    };
    return {
      Literal(node) {
        if (typeof node.value === "string") check(node, node.value);
      },
      TemplateLiteral(node) {
        check(node, node.quasis.map((q) => q.value.cooked ?? "").join(" "));
      },
    };
  },
};

/** The rooms whose values make calls: the service, the shell, the real-time channel, the agent bridges. */
const CALLING_ROOMS = new Set(["api", "native", "realtime", "bot_bridge", "gateway_link"]);

/** What a component may take from those rooms besides types and hooks: helpers that only compute. */
const PURE_HELPERS = new Set([
  // media and service addresses
  "mediaSrc",
  "resolveMediaUrl",
  "serviceBaseUrl",
  // the provider catalogue's rules
  "homepageOf",
  "shortAddress",
  "webAddress",
  "isVideoModel",
  "baseUrlOf",
  "chosenModel",
  "connectionTestArgs",
  "providerSetupArgs",
  "CUSTOM_ID",
  "CUSTOM_MODEL_MISSING",
  "SETTINGS_CUSTOM",
  "WIZARD_CUSTOM",
  "PRESETS",
  // a record's kind
  "isDeviceChallenge",
  // bytes from base64 text
  "base64ToBytes",
  // constants
  "DEFAULT_TIMEOUT_MS",
  "TOKEN_NOT_DETECTED",
]);

const screenActions = {
  meta: {
    type: "problem",
    docs: { description: "a screen folder's calls live in its *Actions.ts modules" },
    messages: {
      module: "'{{name}}' from '{{room}}' makes a call: a screen module that calls is named '<what it does>Actions.ts'.",
      component: "An actions module is plain TypeScript: '<what it does>Actions.ts', not a component.",
      call: "'{{name}}' from '{{room}}' makes a call: components of a screen folder call through its *Actions.ts modules.",
    },
    schema: [],
  },
  create(context) {
    const rel = path.relative(SRC, context.filename).split(path.sep).join("/");
    const parts = rel.split("/");
    if (parts[0] !== "screens" || /\.test\.tsx?$/.test(rel)) return {};
    const base = parts[parts.length - 1];
    const isActions = /Actions\.ts$/.test(base);
    const isComponent = base.endsWith(".tsx");
    return {
      Program(node) {
        if (/Actions\.tsx$/.test(base)) context.report({ node, messageId: "component" });
      },
      ImportDeclaration(node) {
        if (isActions || node.importKind === "type" || typeof node.source.value !== "string") return;
        const target = resolveTarget(context, node.source.value);
        if (!target || !CALLING_ROOMS.has(target.to.name)) return;
        const messageId = isComponent ? "call" : "module";
        for (const s of node.specifiers) {
          if (s.type !== "ImportSpecifier") {
            context.report({ node: s, messageId, data: { name: s.local.name, room: target.to.name } });
            continue;
          }
          if (s.importKind === "type") continue;
          const name = s.imported.type === "Identifier" ? s.imported.name : String(s.imported.value);
          if (PURE_HELPERS.has(name) || /^use[A-Z]/.test(name)) continue;
          context.report({ node: s, messageId, data: { name, room: target.to.name } });
        }
      },
    };
  },
};

export default { rules: { "index-only": indexOnly, layers, "layers-in-kit": layersInKit, "screen-actions": screenActions } };

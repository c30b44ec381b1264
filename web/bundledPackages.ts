// The third-party packages whose code ends up in the bundle, taken from the bundler's own module
// graph (and the packages the stylesheets import), each with its package.json licence and the texts
// of its licence and notice files: written beside the pages as bundled-packages.json, from which the
// Debian package's copyright file is made (packaging/app-copyright.mjs). A module that belongs to no
// package here stops the build, so no code comes in unnamed.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

export const manifestName = "bundled-packages.json";

export interface BundledPackage {
  name: string;
  version: string;
  folder: string; // relative to the web project, "/"-separated
  license: unknown; // as the package.json gives it
  author: unknown;
  files: { path: string; text: string }[]; // licence and notice files, relative to `folder`
  helpers: boolean; // only the bundler's own helpers, no module of the package's published code
}

const licenceFile = (f: string) =>
  !/\.(m?js|cjs|ts|json|map|html?|css)$/i.test(f) && (/^(licen[cs]e|copying|notice)/i.test(f) || /[-_.](licen[cs]e|notices?)/i.test(f));

// The folder of the package a file lies in: the innermost node_modules/NAME or node_modules/@S/NAME.
function packageFolderOf(file: string): string | null {
  const m = /^(.*\/node_modules\/(?:@[^/]+\/)?[^/]+)\//.exec(file);
  return m ? m[1] : null;
}

// A package folder reached from DIR by its name, as Node's resolution walks up the node_modules.
function findPackage(dir: string, name: string): string | null {
  for (let d = dir; ; d = path.dirname(d)) {
    const candidate = path.join(d, "node_modules", name);
    if (fs.existsSync(path.join(candidate, "package.json"))) return candidate;
    if (path.dirname(d) === d) return null;
  }
}

const packageName = (specifier: string) => /^((?:@[^/]+\/)?[^/]+)/.exec(specifier)?.[1] ?? specifier;
const cssImport = /@(?:import|plugin|reference)\s+(?:url\(\s*)?["']([^"']+)["']/g;

// The packages a stylesheet draws on: its @import, @plugin and @reference of package names, and theirs.
function cssPackages(file: string, found: Set<string>, seen = new Set<string>()): void {
  if (seen.has(file) || !fs.existsSync(file)) return;
  seen.add(file);
  const text = fs.readFileSync(file, "utf8");
  for (const [, specifier] of text.matchAll(cssImport)) {
    if (/^[a-z]+:/i.test(specifier)) continue;
    if (specifier.startsWith(".") || specifier.startsWith("/")) {
      cssPackages(path.resolve(path.dirname(file), specifier), found, seen);
      continue;
    }
    const name = packageName(specifier);
    const folder = findPackage(path.dirname(file), name);
    if (!folder) throw new Error(`${file} imports ${specifier}, which is no installed package`);
    found.add(folder);
    const pkg = JSON.parse(fs.readFileSync(path.join(folder, "package.json"), "utf8"));
    const sub = specifier.slice(name.length).replace(/^\//, "");
    const entry = sub || (typeof pkg.style === "string" ? pkg.style : "index.css");
    cssPackages(path.join(folder, entry), found, seen);
  }
}

export default function bundledPackages(): Plugin {
  let root = process.cwd();
  return {
    name: "ulmaro:bundled-packages",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      const folders = new Set<string>();
      const codeFolders = new Set<string>(); // packages with a module of their own code in the bundle
      const licenceDirs = new Map<string, Set<string>>(); // package folder -> the folders of its modules
      for (const out of Object.values(bundle)) {
        if (out.type !== "chunk") continue;
        for (const [rawId, mod] of Object.entries(out.modules)) {
          const id = rawId.replace(/\?.*$/, "");
          let folder: string | null;
          if (id.startsWith("\0")) {
            // The bundler's and Vite's own helpers ("\0vite/preload-helper.js"): code of that package, the
            // one running this build.
            folder = findPackage(path.dirname(fileURLToPath(import.meta.url)), packageName(id.slice(1)));
            if (!folder) throw new Error(`the bundle holds ${JSON.stringify(rawId)}, which comes from no installed package`);
          } else if (id.endsWith(".css")) {
            // A stylesheet's packages are code of the bundle's: their CSS is in it.
            const found = new Set<string>();
            cssPackages(id, found);
            for (const f of found) {
              folders.add(f);
              codeFolders.add(f);
            }
            folder = packageFolderOf(id);
          } else {
            folder = packageFolderOf(id);
            if (!folder && path.relative(root, id).startsWith("..")) {
              throw new Error(`the bundle holds ${id}, which is neither the pages' own nor an installed package's`);
            }
            if (mod.renderedLength === 0) continue; // shaken out: none of its code is in the bundle
          }
          if (!folder) continue;
          folders.add(folder);
          if (!id.startsWith("\0")) codeFolders.add(folder);
          const dirs = licenceDirs.get(folder) ?? new Set<string>();
          if (!id.startsWith("\0")) dirs.add(path.dirname(id));
          licenceDirs.set(folder, dirs);
        }
      }
      const packages: BundledPackage[] = [...folders].sort().map((folder) => {
        const pkg = JSON.parse(fs.readFileSync(path.join(folder, "package.json"), "utf8"));
        // The package's own licence files, and those of any folder between a bundled module and it
        // (code the package took in under terms of its own).
        const dirs = new Set([folder]);
        for (let d of licenceDirs.get(folder) ?? []) {
          for (; d.startsWith(folder + "/"); d = path.dirname(d)) dirs.add(d);
        }
        // A bundler's helpers are its own code: its licence file, without the part on the dependencies
        // its published tool carries (none of which is in the bundle).
        const helpers = !codeFolders.has(folder);
        const files = [...dirs].sort().flatMap((d) =>
          fs
            .readdirSync(d, { withFileTypes: true })
            .filter((e) => e.isFile() && (helpers ? /^licen[cs]e/i.test(e.name) : licenceFile(e.name)))
            .map((e) => path.join(d, e.name))
            .sort()
            .map((f) => {
              const text = fs.readFileSync(f, "utf8");
              return {
                path: path.relative(folder, f).split(path.sep).join("/"),
                text: helpers ? text.split(/^#+ .*bundled dependencies/im)[0] : text,
              };
            }),
        );
        return {
          name: pkg.name,
          version: pkg.version,
          folder: path.relative(root, folder).split(path.sep).join("/"),
          license: pkg.license ?? pkg.licenses ?? null,
          author: pkg.author ?? null,
          files,
          helpers,
        };
      });
      this.emitFile({ type: "asset", fileName: manifestName, source: JSON.stringify(packages, null, 2) + "\n" });
    },
  };
}

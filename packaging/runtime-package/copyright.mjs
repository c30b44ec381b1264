// node copyright.mjs RUNTIME LICENSES_DIR LEFT_OUT: prints the machine-readable copyright file of the
// runtime package, made from every package.json under RUNTIME (nested copies and the plugins
// included): a Files paragraph for each package, with every licence it carries (its package.json's,
// and each one its licence files' texts name: code it took in under other terms) and the notices of
// its licence and notice files (its package.json author where it has none); a Files paragraph for each
// folder inside a package with licence files or a package.json licence of its own, with the package's
// notices and the folder's; one License paragraph for each licence named, with its full text from
// LICENSES_DIR or a pointer to /usr/share/common-licenses. LEFT_OUT lists the packages the runtime
// leaves out, named in the header. Anything whose licence it cannot place (none named, a reference to
// a file, a name or a licence file with no text here) stops it with exit status 1.
import fs from "node:fs";
import path from "node:path";
import {
  common, loadTexts, licencesIn, unplacedIn, unplacedProblem, stated, declaredLicence, withFurther, isLicenceFile,
  isNotice, noticesIn, holdersOf, fieldText, licenceParagraphs,
} from "../licences.mjs";

const [runtime, licensesDir, leftOutFile] = process.argv.slice(2);

// What a package.json says that is no SPDX expression, read for the named package only: sqlite-vec's
// project is dual-licensed under MIT and the Apache License 2.0, which its "Apache" means.
const corrections = {
  "sqlite-vec": { "MIT OR Apache": "MIT OR Apache-2.0" },
  "sqlite-vec-linux-x64": { "MIT OR Apache": "MIT OR Apache-2.0" },
};
const problems = [];
const texts = loadTexts(licensesDir);
const known = (id) => texts.has(id) || id in common;
const read = (dir, f) => fs.readFileSync(path.join(dir, f), "utf8");

// The licences a folder's licence files carry. A LICENSE or COPYING file whose text names no licence
// known here cannot be placed; a notice file need not name one.
function licencesOfFiles(dir, files, where) {
  const ids = [];
  for (const f of files) {
    const found = licencesIn(read(dir, f));
    if (!found.length && !isNotice(f)) problems.push(`${where}: ${f} names no licence known here`);
    ids.push(...found);
  }
  return [...new Set(ids)];
}
// A licence file that also names a licence no text here tells apart cannot be placed by its text:
// IDS (all the folder is known to carry) must account for it.
function unplacedOfFiles(dir, files, ids, elsewhere, where) {
  for (const f of files) {
    const names = unplacedIn(read(dir, f), ids, elsewhere);
    if (names.length) problems.push(unplacedProblem(where, f, names));
  }
}

// Every package's folder (under a node_modules folder, or the gateway and each plugin), and every
// folder inside a package that names a licence of its own: by a package.json "license" field or by
// licence files. The others (module-type markers, the gateway's built-in extensions) belong to the
// package around them.
const entries = [];
function visit(dir, rel, outer) {
  const names = fs.readdirSync(dir, { withFileTypes: true });
  const files = names.filter((e) => e.isFile()).map((e) => e.name);
  const licenceFiles = files.filter(isLicenceFile).sort();
  let own = outer;
  const parent = path.basename(path.dirname(dir)), grand = path.basename(path.dirname(path.dirname(dir)));
  const root = files.includes("package.json") && (parent === "node_modules" ||
    (parent.startsWith("@") && grand === "node_modules") || rel === "openclaw" || /^plugins\/[^/]+$/.test(rel));
  const pkg = files.includes("package.json") ? JSON.parse(read(dir, "package.json")) : null;
  if (root || (pkg && (pkg.license ?? pkg.licenses) !== undefined) || (outer && licenceFiles.length)) {
    own = { rel, dir, pkg: root || (pkg && (pkg.license ?? pkg.licenses) !== undefined) ? pkg : null, licenceFiles,
      outer: root ? null : outer };
    entries.push(own);
  }
  for (const e of names) {
    if (e.isDirectory() && !e.isSymbolicLink()) visit(path.join(dir, e.name), rel ? `${rel}/${e.name}` : e.name, own);
  }
}
visit(runtime, "", null);

// The package an entry belongs to: itself, or the package folder around it.
const packageOf = (e) => (e.outer ? packageOf(e.outer) : e);
const name = (e) => packageOf(e).pkg?.name ?? path.basename(e.rel);

const used = new Set(["MIT"]);
const paragraphs = [];

// The launcher scripts/runtime writes.
paragraphs.push(`Files: *
Copyright: 2025-2026 the makers of ulmaro
License: MIT
Comment: bin/openclaw, the launcher that runs the gateway on the Node.js beside it.`);

// Node.js: its own licence, and those of the code its program holds, each of which node/LICENSE
// (installed with this package) gives in full in a section of its own.
const nodeLicence = read(runtime, "node/LICENSE");
const sections = nodeLicence.split(/^(?=- .+?, located at )/m);
const nodeIds = ["MIT"];
const bundled = [];
for (const s of sections.slice(1)) {
  const component = /^- (.+?), located at /.exec(s)[1];
  bundled.push(component);
  const said = stated[`node/LICENSE: ${component}`] ?? {};
  const ids = [...licencesIn(s), ...(said.carries ?? [])];
  if (!ids.length) problems.push(`node/LICENSE: the section of ${component} names no licence known here`);
  const names = unplacedIn(s, ids, said.elsewhere);
  if (names.length) problems.push(unplacedProblem("node/LICENSE", `the section of ${component}`, names));
  nodeIds.push(...ids);
}
const nodeLicenceField = withFurther({ field: "MIT", ids: ["MIT"], or: false }, [...new Set(nodeIds)], "node/LICENSE", known, problems);
nodeLicenceField?.ids.forEach((id) => used.add(id));
paragraphs.push(`Files: node/*
Copyright: ${[...new Set(noticesIn(nodeLicence))].join("\n ")}
License: ${nodeLicenceField?.field}
Comment: Node.js is under the MIT licence. The node program also holds the code of
 ${bundled.join(", ")}: each is under the licence that node/LICENSE
 (/usr/lib/ulmaro/runtime/node/LICENSE, installed with this package) gives in full, with its
 notices, all of them listed above.`);

const noticesOf = new Map();
for (const e of entries.sort((a, b) => (a.rel < b.rel ? -1 : 1))) {
  const where = `${e.rel} (${name(e)}@${packageOf(e).pkg?.version ?? "?"})`;
  // A folder with a package.json licence of its own is under that; one with licence files only is
  // the package's code with more terms beside the package's.
  let licence = e.pkg ? declaredLicence(e.pkg, where, known, problems, corrections) : noticesOf.get(e.outer)?.licence;
  if (!licence) continue;
  const said = stated[name(e)] ?? {};
  const further = [...licencesOfFiles(e.dir, e.licenceFiles, where), ...(e.pkg && !e.outer ? said.carries ?? [] : [])];
  unplacedOfFiles(e.dir, e.licenceFiles, [...licence.ids, ...further], said.elsewhere, where);
  licence = withFurther(licence, further, where, known, problems);
  if (!licence) continue;
  licence.ids.forEach((id) => used.add(id));
  const notices = [], comments = [];
  for (const f of e.licenceFiles) {
    const text = read(e.dir, f);
    notices.push(...noticesIn(text));
    if (isNotice(f)) comments.push(`${f} of ${name(e)}:\n.\n${text}`);
  }
  // A folder inside a package holds the package's code: the package's holders, and its own.
  const outer = e.outer ? noticesOf.get(e.outer)?.notices ?? [] : [];
  if (!e.outer && !notices.length) notices.push(holdersOf(e.pkg));
  noticesOf.set(e, { notices: [...outer, ...notices], licence });
  let p = `Files: ${e.rel}/*\nCopyright: ${[...new Set([...outer, ...notices])].join("\n ")}\nLicense: ${licence.field}`;
  p += e.outer ? `\nComment: part of ${name(e)}@${packageOf(e).pkg.version}` : `\nComment: ${e.pkg.name}@${e.pkg.version}`;
  if (comments.length) p += `\n .\n${fieldText(comments.join("\n\n"))}`;
  paragraphs.push(p);
}

if (problems.length) {
  console.error(`the runtime's licences cannot all be placed:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}

const leftOut = fs.readFileSync(leftOutFile, "utf8").split("\n").map((l) => l.replace(/#.*/, "").trim()).filter(Boolean)
  .map((l) => l.split(/\s+/)[0]);
const header = `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: openclaw
Upstream-Contact: OpenClaw Foundation (https://openclaw.org)
Source: https://www.npmjs.com/package/openclaw
Comment: The runtime folder /usr/lib/ulmaro/runtime holds Node.js, the gateway openclaw, the
 gateway's production dependencies and its plugins, each as published on the npm registry; the
 paths below are relative to that folder.${leftOut.length ? `
 .
 Left out for their licences, which allow no redistribution: ${leftOut.join(", ")}.` : ""}`;

process.stdout.write([header, ...paragraphs, ...licenceParagraphs(used, texts)].join("\n\n") + "\n");

// node copyright.mjs RUNTIME LICENSES_DIR LEFT_OUT: prints the machine-readable copyright file of the
// runtime package, made from every package.json under RUNTIME (nested copies and the plugins
// included): a Files paragraph for each package with the notices of its licence and notice files
// (its package.json author where it has no notice), and one License paragraph for each licence named,
// with its full text from LICENSES_DIR or a pointer to /usr/share/common-licenses. LEFT_OUT lists the
// packages the runtime leaves out, named in the header. Any package whose licence it cannot place
// (none named, a reference to a file, a name with no text here) stops it with exit status 1.
import fs from "node:fs";
import path from "node:path";

const [runtime, licensesDir, leftOutFile] = process.argv.slice(2);

// Licences Debian keeps in /usr/share/common-licenses.
const common = {
  "Apache-2.0": ["Apache-2.0", "the Apache License, Version 2.0"],
  "MPL-2.0": ["MPL-2.0", "the Mozilla Public License, Version 2.0"],
  "MPL-1.1": ["MPL-1.1", "the Mozilla Public License, Version 1.1"],
  "CC0-1.0": ["CC0-1.0", "the Creative Commons CC0 1.0 Universal licence"],
  "GPL-2.0-only": ["GPL-2", "the GNU General Public License, version 2"],
  "GPL-2.0-or-later": ["GPL-2", "the GNU General Public License, version 2"],
  "GPL-3.0-only": ["GPL-3", "the GNU General Public License, version 3"],
  "GPL-3.0-or-later": ["GPL-3", "the GNU General Public License, version 3"],
  "LGPL-2.1-only": ["LGPL-2.1", "the GNU Lesser General Public License, version 2.1"],
  "LGPL-2.1-or-later": ["LGPL-2.1", "the GNU Lesser General Public License, version 2.1"],
  "LGPL-3.0-only": ["LGPL-3", "the GNU Lesser General Public License, version 3"],
  "LGPL-3.0-or-later": ["LGPL-3", "the GNU Lesser General Public License, version 3"],
};
// What a package.json says that is no SPDX expression, read for the named package only: sqlite-vec's
// project is dual-licensed under MIT and the Apache License 2.0, which its "Apache" means.
const corrections = {
  "sqlite-vec": { "MIT OR Apache": "MIT OR Apache-2.0" },
  "sqlite-vec-linux-x64": { "MIT OR Apache": "MIT OR Apache-2.0" },
};

const problems = [];
const texts = new Map(fs.readdirSync(licensesDir).map((f) => [f, fs.readFileSync(path.join(licensesDir, f), "utf8")]));
const known = (id) => texts.has(id) || id in common;

// An SPDX expression as a DEP-5 License field: "A OR B" -> "A or B", outer parentheses dropped.
function dep5(expr, where) {
  let e = expr.trim();
  while (e.startsWith("(") && e.endsWith(")")) e = e.slice(1, -1).trim();
  if (/[()]/.test(e) || (/ OR /.test(e) && / AND /.test(e))) {
    problems.push(`${where}: the licence expression "${expr}" mixes AND and OR`);
    return null;
  }
  const ids = e.split(/ (?:OR|AND) /).map((s) => s.trim());
  const unknown = ids.filter((id) => !known(id));
  if (unknown.length) {
    problems.push(`${where}: no licence text for ${unknown.join(", ")} ("${expr}")`);
    return null;
  }
  return { field: e.replace(/ OR /g, " or ").replace(/ AND /g, " and "), ids };
}

function licenceOf(pkg, where) {
  let l = pkg.license ?? pkg.licenses;
  if (Array.isArray(l)) l = l.map((x) => (typeof x === "string" ? x : x?.type)).join(" OR ");
  else if (l && typeof l === "object") l = l.type;
  if (typeof l !== "string" || !l.trim()) {
    problems.push(`${where}: its package.json names no licence`);
    return null;
  }
  l = corrections[pkg.name]?.[l] ?? l;
  if (/^SEE LICEN[CS]E IN /i.test(l) || /^UNLICENSED$/i.test(l)) {
    problems.push(`${where}: "${l}" names no licence that allows redistribution here`);
    return null;
  }
  return dep5(l, where);
}

const isNotice = (f) => /notice/i.test(f);
const isLicenceFile = (f) => /^(licen[cs]e|copying)/i.test(f) || /[-_.]licen[cs]e/i.test(f) || isNotice(f);
// A notice line: one that says "Copyright" or "©" before a year or a name, or "(c)" before a year
// ("Copyright 2020 A", "Original code Copyright A", "(c) 2020 A", "Copyright: Copyright (c) A"); not the licences' own
// sentences about copyright ("the above copyright notice", "Grant of Copyright License", "COPYRIGHT
// HOLDERS"), their headings, nor the templates' placeholders.
const notWords = /^(notices?|holders?|owners?|licen[cs]es?|laws?|act|statements?|and|or|interest|protection|in|to|of|the|is|on|for|rights?|claims?|infringement)\b/i;
function noticesIn(text) {
  const out = [];
  for (let line of text.split(/\r?\n/)) {
    line = line.replace(/^[\s>*#/-]+/, "").replace(/^"""\s*/, "").replace(/^copyright:\s*/i, "").replace(/\s+/g, " ").trim();
    if (/\[yyyy\]|\{yyyy\}|<year>|\[year\]|\[name of copyright owner\]|<copyright holders?>/i.test(line)) continue;
    const m = /(?:\bcopyright\b\s*(?:\(c\)|©)?|©)\s*([^\s,.;:]+)/i.exec(line) || /\(c\)\s*(\d+)/i.exec(line);
    if (!m || !/^[\dA-Z(<@]/.test(m[1]) || notWords.test(m[1])) continue;
    out.push(line);
  }
  return out;
}
function person(p) {
  if (!p) return "";
  if (typeof p === "string") return p.trim();
  return [p.name, p.email && `<${p.email}>`, p.url && `(${p.url})`].filter(Boolean).join(" ");
}
const repoUrl = (pkg) =>
  (typeof pkg.repository === "string" ? pkg.repository : pkg.repository?.url || pkg.homepage || "")
    .replace(/^git\+/, "")
    .replace(/^git:\/\//, "https://")
    .replace(/\.git$/, "");

// Every package.json: a package's own folder (under a node_modules folder, or the gateway and each
// plugin), or one inside a package that names a licence of its own. The others (module-type
// markers, the gateway's built-in extensions) belong to the package around them.
const entries = [];
function visit(dir, rel, inside) {
  const names = fs.readdirSync(dir, { withFileTypes: true });
  let own = inside;
  if (names.some((e) => e.name === "package.json" && e.isFile())) {
    const parent = path.basename(path.dirname(dir)), grand = path.basename(path.dirname(path.dirname(dir)));
    const root = parent === "node_modules" || (parent.startsWith("@") && grand === "node_modules") ||
      rel === "openclaw" || /^plugins\/[^/]+$/.test(rel);
    const pkg = JSON.parse(fs.readFileSync(path.join(dir, "package.json"), "utf8"));
    if (root || (pkg.license ?? pkg.licenses) !== undefined) {
      entries.push({ rel, dir, pkg, files: names.filter((e) => e.isFile()).map((e) => e.name) });
      own = rel;
    }
  }
  for (const e of names) {
    if (e.isDirectory() && !e.isSymbolicLink()) visit(path.join(dir, e.name), rel ? `${rel}/${e.name}` : e.name, own);
  }
}
visit(runtime, "", null);

const used = new Set(["MIT"]);
const paragraphs = [];
const fieldText = (text) =>
  text.replace(/\s+$/, "").split(/\r?\n/).map((l) => (l.trim() ? ` ${l.replace(/\s+$/, "")}` : " .")).join("\n");

// The launcher scripts/runtime writes.
paragraphs.push(`Files: *
Copyright: 2025-2026 the makers of ulmaro
License: MIT
Comment: bin/openclaw, the launcher that runs the gateway on the Node.js beside it.`);

// Node.js: its own licence; the code its program holds is under the licences node/LICENSE gives in
// full, a file this package installs (quoted here, it would bring licence texts Debian keeps in
// /usr/share/common-licenses and outdated addresses those texts once had).
const nodeLicence = fs.readFileSync(path.join(runtime, "node/LICENSE"), "utf8");
const bundled = [...nodeLicence.matchAll(/^- (.+?), located at /gm)].map((m) => m[1]);
paragraphs.push(`Files: node/*
Copyright: ${[...new Set(noticesIn(nodeLicence))].join("\n ")}
License: MIT
Comment: Node.js is under the MIT licence. The node program also holds the code of
 ${bundled.join(", ")}: each is under the licence that node/LICENSE
 (/usr/lib/ulmaro/runtime/node/LICENSE, installed with this package) gives in full, with its
 notices, all of them listed above.`);

for (const e of entries.sort((a, b) => (a.rel < b.rel ? -1 : 1))) {
  const where = `${e.rel} (${e.pkg.name ?? "?"}@${e.pkg.version ?? "?"})`;
  const licence = licenceOf(e.pkg, where);
  if (!licence) continue;
  licence.ids.forEach((id) => used.add(id));
  const notices = [], comments = [];
  for (const f of e.files.filter(isLicenceFile).sort()) {
    const text = fs.readFileSync(path.join(e.dir, f), "utf8");
    notices.push(...noticesIn(text));
    if (isNotice(f)) comments.push(`${f} of ${e.pkg.name}:\n.\n${text}`);
  }
  if (!notices.length) {
    const author = person(e.pkg.author) || (e.pkg.contributors || []).map(person).filter(Boolean).join(", ");
    const url = repoUrl(e.pkg);
    notices.push(author || `the authors of ${e.pkg.name}${url ? ` (${url})` : ""}, who give no notice in the package`);
  }
  let p = `Files: ${e.rel}/*\nCopyright: ${[...new Set(notices)].join("\n ")}\nLicense: ${licence.field}`;
  p += `\nComment: ${e.pkg.name}@${e.pkg.version}`;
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

const licenceParagraphs = [...used].sort().map((id) =>
  id in common
    ? `License: ${id}\n On Debian systems the full text of ${common[id][1]} is in\n /usr/share/common-licenses/${common[id][0]}.`
    : `License: ${id}\n${fieldText(texts.get(id))}`);
process.stdout.write([header, ...paragraphs, ...licenceParagraphs].join("\n\n") + "\n");

// What both packages' copyright files share: placing a package's licence (its package.json's SPDX
// expression and every licence its licence files' texts carry), finding the notices in a text, and
// writing DEP-5 fields and License paragraphs. Every function that cannot place something adds a line
// to the `problems` array it is given; the callers refuse to write a file while any is there.
import fs from "node:fs";
import path from "node:path";

// Licences Debian keeps in /usr/share/common-licenses.
export const common = {
  "Apache-2.0": ["Apache-2.0", "the Apache License, Version 2.0"],
  "Artistic-2.0": ["Artistic", "the Artistic License"],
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

// The full texts of the other licences, one file per SPDX identifier in DIR.
export function loadTexts(dir) {
  return new Map(fs.readdirSync(dir).map((f) => [f, fs.readFileSync(path.join(dir, f), "utf8")]));
}

// Licences told apart by a sentence of their own text (whitespace and case ignored). A text may hold
// several (a package that took in code under another licence names it in its LICENSE file): each
// found is one the package carries. The BSD forms are told by the clause the 2-clause one lacks, per
// block of conditions.
const signatures = [
  ["MIT", /permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated documentation files|licensed under the mit licen[cs]e|opensource\.org\/licenses\/mit/],
  ["ISC", /permission to use, copy, modify, and(\/or)? distribute this software for any purpose with or without fee is hereby granted, provided that the above copyright notice and this permission notice appear in all copies/],
  ["0BSD", /permission to use, copy, modify, and\/or distribute this software for any purpose with or without fee is hereby granted\. the software is provided/],
  ["Apache-2.0", /apache licen[cs]e,? (version |v)?2\.0|apache 2\.0 licen[cs]e|www\.apache\.org\/licenses\/license-2\.0/],
  ["BlueOak-1.0.0", /blue oak model license/],
  ["Unlicense", /this is free and unencumbered software released into the public domain/],
  ["Zlib", /altered source versions must be plainly marked as such, and must not be misrepresented/],
  ["MPL-2.0", /mozilla public license,? (v(ersion|\.) ?)?2\.0|mozilla\.org\/mpl\/2\.0/],
  ["CC0-1.0", /\bcc0 1\.0 universal\b|creativecommons\.org\/publicdomain\/zero\/1\.0|dedicated all copyright and related and neighboring rights to this software to the public domain worldwide/],
  ["Artistic-2.0", /the artistic license 2\.0/],
  ["BSL-1.0", /boost software license/],
  ["Unicode-3.0", /unicode license v3/],
  ["Unicode-DFS-2016", /unicode, inc\. license agreement - data files and software/],
  ["W3C-20150513", /this work is being provided by the copyright holders under the following license/],
  ["CC-BY-4.0", /creative commons attribution 4\.0 international public license/],
  ["PSF-2.0", /python software foundation license version 2/],
];
const bsdStart = "redistribution and use in source and binary forms";
const flat = (text) => text.toLowerCase().replace(/[\s*#>]+/g, " ");
export function licencesIn(text) {
  const t = flat(text);
  const found = signatures.filter(([, re]) => re.test(t)).map(([id]) => id);
  const blocks = t.split(bsdStart).slice(1);
  for (const b of blocks) {
    const end = b.search(/this software is provided|the software is provided|in no event/);
    const conditions = end < 0 ? b : b.slice(0, end);
    if (/advertising materials/.test(conditions)) found.push("BSD-4-Clause");
    else found.push(/endorse or promote/.test(conditions) ? "BSD-3-Clause" : "BSD-2-Clause");
  }
  return [...new Set(found)];
}

// Licences a text can name that no sentence above tells apart (their texts, or the version meant, are
// not matched here): a file naming one beside a licence that is told would otherwise be stated as that
// one alone. Each is accounted for by an id its last pattern matches, declared, found or stated; some
// licences' own texts name others (the MPL 2.0's secondary licences, the LGPL's and the AGPL's ground
// in the GPL, the GPL 3's words on the LGPL and the AGPL).
const nameOnly = [
  ["the GNU Affero General Public License", /gnu affero general public licen[cs]e|\bagpl-?v?\d/, /^(AGPL|GPL-3\.0)-|^MPL-2\.0$/],
  ["the GNU Lesser General Public License", /gnu (lesser|library) general public licen[cs]e|\blgpl-?v?\d/, /^L?GPL-|^MPL-2\.0$/],
  ["the GNU General Public License", /gnu general public licen[cs]e|\bgpl-?v?\d/, /^[AL]?GPL-|^MPL-2\.0$/],
  ["the SIL Open Font License", /open font licen[cs]e|\bofl-1\.[01]\b/, /^OFL-/],
  ["the Eclipse Public License", /eclipse public licen[cs]e|\bepl-[12]\.0\b/, /^EPL-/],
  ["the Common Development and Distribution License", /common development and distribution licen[cs]e|\bcddl\b/, /^CDDL-/],
  ["the Mozilla Public License", /mozilla public licen[cs]e/, /^MPL-/],
  ["the European Union Public Licence", /european union public licen[cs]e|\beupl\b/, /^EUPL-/],
  ["the Artistic License", /artistic licen[cs]e/, /^Artistic-/],
  ["the Apache License", /apache (software )?licen[cs]e/, /^Apache-/],
  ["a Creative Commons licence", /creative commons|creativecommons\.org/, /^CC/],
  ["the JSON licence", /the software shall be used for good, not evil/, /^JSON$/],
  ["the Server Side Public License", /server side public licen[cs]e/, /^SSPL-/],
  ["the Business Source License", /business source licen[cs]e/, /^BUSL-/],
  ["the Elastic License", /elastic licen[cs]e/, /^Elastic-/],
  ["the Commons Clause", /commons clause/, /^$/],
  ["the Universal Permissive License", /universal permissive licen[cs]e/, /^UPL-/],
  ["the Open Software License", /open software licen[cs]e/, /^OSL-/],
  ["the Academic Free License", /academic free licen[cs]e/, /^AFL-/],
  ["the Microsoft Public or Reciprocal License", /microsoft (public|reciprocal) licen[cs]e/, /^MS-/],
  ["the Do What The Fuck You Want To Public License", /do what the f\S* you want to public licen[cs]e/, /^WTFPL$/],
];
// The licences TEXT names that none of IDS (what the package declares, its texts carry and is stated
// to carry) accounts for, but for those stated to name nothing it ships (ELSEWHERE).
export function unplacedIn(text, ids, elsewhere = []) {
  const t = flat(text);
  return nameOnly
    .filter(([name, re, by]) => re.test(t) && !ids.some((id) => by.test(id)) && !elsewhere.includes(name))
    .map(([name]) => name);
}
export const unplacedProblem = (where, file, names) =>
  `${where}: ${file} names ${names.join(", ")} beside what it carries, which no text here tells apart: ` +
  "state what it means in packaging/licences.mjs (stated) or leave the package out";

// What we state, having read their licence files, for a package (by name) or a section of Node.js's
// licence ("node/LICENSE: <its heading>"): `carries`, licences it carries that no sentence of theirs
// here tells; `elsewhere`, licences its files name for files it does not ship.
export const stated = {
  // Its notices call the PDFium it carries "BSD-style": PDFium's LICENSE is the 3-clause BSD licence
  // (with Apache-2.0 parts, which the notice names).
  clawpdf: { carries: ["BSD-3-Clause"] },
  // The Wasm C/C++ API headers, "released under the Apache license": the wasm-c-api project's 2.0.
  "node/LICENSE: V8": { carries: ["Apache-2.0"] },
  // ICU4C's build scripts (config.guess, pkg.m4) are under the GPL with Autoconf's exception; the
  // node program holds none of them.
  "node/LICENSE: ICU": { elsewhere: ["the GNU General Public License"] },
};

// An SPDX expression as a DEP-5 License field: "A OR B" -> "A or B", outer parentheses dropped.
// `known` says which identifiers have a text here.
export function dep5(expr, where, known, problems) {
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
  return { field: e.replace(/ OR /g, " or ").replace(/ AND /g, " and "), ids, or: / OR /.test(e) };
}

// The licence a package.json names (license, or the old licenses list), as a DEP-5 field.
// `corrections` maps a package name to what its non-SPDX value means.
export function declaredLicence(pkg, where, known, problems, corrections = {}) {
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
  return dep5(l, where, known, problems);
}

// The declared licence with the further ones its files' texts carry: code taken in under another
// licence is under that one too, whichever of the declared alternatives is chosen.
export function withFurther(licence, further, where, known, problems) {
  const extra = further.filter((id) => !licence.ids.includes(id));
  const unknown = extra.filter((id) => !known(id));
  if (unknown.length) {
    problems.push(`${where}: its licence files also carry ${unknown.join(", ")}, which has no text here`);
    return null;
  }
  if (!extra.length) return licence;
  const field = licence.or ? `${licence.field}, and ${extra.join(" and ")}` : [licence.field, ...extra].join(" and ");
  return { field, ids: [...licence.ids, ...extra], or: licence.or };
}

const textExtension = /\.(m?js|cjs|ts|json|map|html?|css|py|c|h|cc|cpp|hpp|sh|br|gz)$/i;
export const isNotice = (f) => /notice/i.test(f) && !textExtension.test(f);
// A licence or notice file of a package's own folder ("LICENSE", "LICENSE-MIT", "COPYING",
// "ThirdPartyNotices.txt"; not "license_header.js").
export const isLicenceFile = (f) =>
  !textExtension.test(f) && (/^(licen[cs]e|copying)/i.test(f) || /[-_.]licen[cs]e/i.test(f) || isNotice(f));

// A notice line: one that says "Copyright" or "©" before a year or a name, or "(c)" before a year
// ("Copyright 2020 A", "Original code Copyright A", "(c) 2020 A", "Copyright: Copyright (c) A"); not the licences' own
// sentences about copyright ("the above copyright notice", "Grant of Copyright License", "COPYRIGHT
// HOLDERS"), their headings, nor the templates' placeholders.
const notWords = /^(notices?|holders?|owners?|licen[cs]es?|laws?|act|statements?|and|or|interest|protection|in|to|of|the|is|on|for|rights?|claims?|infringement)\b/i;
export function noticesIn(text) {
  const out = [];
  for (let line of text.split(/\r?\n/)) {
    line = line.replace(/^[\s>*#/-]+/, "").replace(/^"""\s*/, "").replace(/^copyright:\s*/i, "").replace(/^SPDX-FileCopyrightText:\s*/i, "Copyright ").replace(/\s+/g, " ").trim();
    if (/\[yyyy\]|\{yyyy\}|<year>|\[year\]|\[name of copyright owner\]|<copyright holders?>/i.test(line)) continue;
    const m = /(?:\bcopyright\b\s*(?:\(c\)|©)?|©)\s*([^\s,.;:]+)/i.exec(line) || /\(c\)\s*(\d+)/i.exec(line);
    if (!m || !/^[\dA-Z(<@]/.test(m[1]) || notWords.test(m[1])) continue;
    out.push(line);
  }
  return out;
}

export function person(p) {
  if (!p) return "";
  if (typeof p === "string") return p.trim();
  return [p.name, p.email && `<${p.email}>`, p.url && `(${p.url})`].filter(Boolean).join(" ");
}
export const repoUrl = (pkg) =>
  (typeof pkg.repository === "string" ? pkg.repository : pkg.repository?.url || pkg.homepage || "")
    .replace(/^git\+/, "")
    .replace(/^git:\/\//, "https://")
    .replace(/\.git$/, "");

// The holders of a package that gives no notice line: its package.json's author or contributors.
export function holdersOf(pkg) {
  const author = person(pkg.author) || (pkg.contributors || []).map(person).filter(Boolean).join(", ");
  const url = repoUrl(pkg);
  return author || `the authors of ${pkg.name}${url ? ` (${url})` : ""}, who give no notice in the package`;
}

// A text as the lines of a DEP-5 field's continuation: each indented by one space, blank ones " .".
export const fieldText = (text) =>
  text.replace(/\s+$/, "").split(/\r?\n/).map((l) => (l.trim() ? ` ${l.replace(/\s+$/, "")}` : " .")).join("\n");

// One stand-alone License paragraph for each licence used: the full text, or where Debian keeps it.
export function licenceParagraphs(used, texts) {
  return [...used].sort().map((id) =>
    id in common
      ? `License: ${id}\n On Debian systems the full text of ${common[id][1]} is in\n /usr/share/common-licenses/${common[id][0]}.`
      : `License: ${id}\n${fieldText(texts.get(id))}`);
}

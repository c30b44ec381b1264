// The copyright files of both packages, made from small package trees: every licence a package
// carries is named, folders inside a package keep the package's notices, the pages' bundle lists the
// packages whose code it holds (and only those), and what cannot be placed stops the build.
//   node --test tests/package/copyright.test.mjs
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";

const source = path.resolve(import.meta.dirname, "../..");
const packaging = path.join(source, "packaging");
const licenses = path.join(packaging, "licenses");

const MIT = fs.readFileSync(path.join(licenses, "MIT"), "utf8");
const ISC = fs.readFileSync(path.join(licenses, "ISC"), "utf8");
const BSD3 = fs.readFileSync(path.join(licenses, "BSD-3-Clause"), "utf8");
const ZLIB = fs.readFileSync(path.join(licenses, "Zlib"), "utf8");
const APACHE = "Licensed under the Apache License, Version 2.0 (the \"License\");\nyou may not use this file except in compliance with the License.\n";
const PRIVATE = "Copyright (c) 2024 Closed Ltd\n\nAll rights reserved. You may not copy or pass on this software.\n";

const made = [];
test.after(() => made.forEach((d) => fs.rmSync(d, { recursive: true, force: true })));
function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "ulmaro-copyright-"));
  made.push(root);
  for (const [rel, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), typeof content === "string" ? content : JSON.stringify(content));
  }
  return root;
}
const run = (args, cwd = source) => spawnSync(process.execPath, args, { cwd, encoding: "utf8" });
// The paragraph whose first field is FIELD, as text.
const paragraph = (out, field) => out.split("\n\n").find((p) => p.startsWith(field + "\n")) ?? "";

// A runtime folder with what the gateway's tree has: Node.js's licence with the code it bundles, a
// package that took in code under other terms, a skill under another licence inside the gateway,
// and a folder inside a package that names a licence of its own in a package.json without a name.
function runtime(extra = {}) {
  return tree({
    "node/LICENSE": `Node.js is licensed for use as follows:\n\n"""\nCopyright Node.js contributors. All rights reserved.\n\n${MIT}"""\n\n` +
      `- Acorn, located at deps/acorn, is licensed as follows:\n  """\n${MIT}  """\n\n` +
      `- zlib, located at deps/zlib, is licensed as follows:\n  """\n  Copyright (C) 1995 Jean-loup Gailly and Mark Adler\n\n${ZLIB}  """\n`,
    "openclaw/package.json": { name: "openclaw", version: "1.0.0", license: "MIT" },
    "openclaw/LICENSE": `Copyright (c) 2026 Gateway Makers\n\n${MIT}`,
    "openclaw/skills/drawing/SKILL.md": "# drawing",
    "openclaw/skills/drawing/license.txt": APACHE,
    "openclaw/node_modules/md/package.json": { name: "md", version: "2.0.0", license: "MIT" },
    "openclaw/node_modules/md/LICENSE": `Copyright (c) 2018 Md Authors\n\n${MIT}\n\nThe original parser:\n\nCopyright (c) 2004 Old Parser Person\n\n${BSD3}`,
    "openclaw/node_modules/uri/package.json": { name: "uri", version: "3.0.0", license: "BSD-3-Clause" },
    "openclaw/node_modules/uri/LICENSE": `Copyright (c) 2021 The Uri Team\n\n${BSD3}`,
    "openclaw/node_modules/uri/benchmark/package.json": { license: "ISC", private: true },
    "openclaw/node_modules/uri/benchmark/run.js": "",
    "leave-out": "",
    ...extra,
  });
}
const runtimeCopyright = (rt) =>
  run([path.join(packaging, "runtime-package/copyright.mjs"), rt, licenses, path.join(rt, "leave-out")]);

test("the runtime's paragraphs name every licence a package carries", () => {
  const r = runtimeCopyright(runtime());
  assert.equal(r.status, 0, r.stderr);
  for (const [files, licence] of [
    ["Files: node/*", "License: MIT and Zlib"],
    ["Files: openclaw/node_modules/md/*", "License: MIT and BSD-3-Clause"],
    ["Files: openclaw/skills/drawing/*", "License: MIT and Apache-2.0"],
    ["Files: openclaw/node_modules/uri/benchmark/*", "License: ISC"],
  ]) {
    assert.match(paragraph(r.stdout, files), new RegExp(`^${licence.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`, "m"), files);
  }
  // One stand-alone paragraph per licence, however many packages share it.
  for (const id of ["MIT", "BSD-3-Clause", "ISC", "Zlib", "Apache-2.0"]) {
    assert.equal(r.stdout.split(`\n\nLicense: ${id}\n`).length - 1, 1, id);
  }
});

test("a folder inside a package carries the package's notices, never a placeholder", () => {
  const r = runtimeCopyright(runtime());
  assert.equal(r.status, 0, r.stderr);
  const bench = paragraph(r.stdout, "Files: openclaw/node_modules/uri/benchmark/*");
  assert.match(bench, /^Copyright: Copyright \(c\) 2021 The Uri Team$/m);
  assert.match(paragraph(r.stdout, "Files: openclaw/skills/drawing/*"), /Copyright \(c\) 2026 Gateway Makers/);
  assert.doesNotMatch(r.stdout, /undefined/);
});

test("the runtime's copyright refuses what it cannot place", () => {
  for (const [what, extra, reason] of [
    ["a licence file of no known licence", {
      "openclaw/node_modules/closed/package.json": { name: "closed", version: "1.0.0", license: "MIT" },
      "openclaw/node_modules/closed/LICENSE": PRIVATE,
    }, /closed.*LICENSE names no licence known here/],
    ["a folder's licence file of no known licence", { "openclaw/vendor/x/LICENSE": PRIVATE }, /openclaw\/vendor\/x.*LICENSE names no licence/],
    ["no licence in package.json", {
      "openclaw/node_modules/bare/package.json": { name: "bare", version: "1.0.0" },
    }, /bare.*names no licence/],
  ]) {
    const r = runtimeCopyright(runtime(extra));
    assert.equal(r.status, 1, what);
    assert.match(r.stderr, reason, what);
    assert.equal(r.stdout, "", what);
  }
});

// The ulmaro package's copyright from a bundle's package list and a compiled-in list.
function appCopyright(bundled, header = "Copyright 2019 Header Person <h@example.org>") {
  const dir = tree({
    "bundled-packages.json": bundled,
    "include/lib/lib.hpp": `// SPDX-FileCopyrightText: ${header.replace(/^Copyright /, "")}\n// SPDX-License-Identifier: MIT\n`,
    "compiled-in": "# name folder licence header\n",
  });
  fs.appendFileSync(path.join(dir, "compiled-in"), `headerlib\t${dir}/include/lib\tMIT\tlib.hpp\n`);
  return run([path.join(packaging, "app-copyright.mjs"), path.join(packaging, "copyright"), path.join(dir, "bundled-packages.json"),
    path.join(dir, "compiled-in"), licenses]);
}
const bundledPackage = (name, license, text) =>
  ({ name, version: "1.0.0", folder: `node_modules/${name}`, license, author: null, files: [{ path: "LICENSE", text }], helpers: false });

test("the application's copyright keeps ours and adds each bundled and compiled-in library", () => {
  const r = appCopyright([
    bundledPackage("icons", "ISC", `Copyright (c) 2026 Icon Makers\n\n${ISC}\n\nIcons from an older set:\n\nCopyright (c) 2013 Old Icons\n\n${MIT}`),
    bundledPackage("store", "MIT", `Copyright (c) 2019 Store Person\n\n${MIT}`),
  ]);
  assert.equal(r.status, 0, r.stderr);
  assert.ok(r.stdout.startsWith(fs.readFileSync(path.join(packaging, "copyright"), "utf8").trimEnd() + "\n\n"));
  const icons = paragraph(r.stdout, "Files: web/node_modules/icons/*");
  assert.match(icons, /^License: ISC and MIT$/m);
  assert.match(icons, /Copyright \(c\) 2026 Icon Makers\n Copyright \(c\) 2013 Old Icons/);
  assert.match(paragraph(r.stdout, "Files: web/node_modules/store/*"), /^Copyright: Copyright \(c\) 2019 Store Person$/m);
  assert.match(r.stdout, /^Copyright: Copyright 2019 Header Person <h@example.org>\nLicense: MIT\nComment: headerlib/m);
  assert.equal(r.stdout.split("\n\nLicense: MIT\n").length - 1, 1);
});

test("the application's copyright refuses a bundled package it cannot place", () => {
  for (const [what, pkg, reason] of [
    ["an unknown licence", bundledPackage("closed", "LicenseRef-Closed", PRIVATE), /no licence text for LicenseRef-Closed/],
    ["a licence only by reference", bundledPackage("ref", "SEE LICENSE IN LICENSE", PRIVATE), /names no licence that allows/],
    ["a licence file of no known licence", bundledPackage("odd", "MIT", PRIVATE), /odd.*LICENSE names no licence known here/],
  ]) {
    const r = appCopyright([bundledPackage("store", "MIT", MIT), pkg]);
    assert.equal(r.status, 1, what);
    assert.match(r.stderr, reason, what);
  }
});

// Licences no sentence here tells apart, each as a licence file may name it beside another's text.
const GPL = "This program is free software; you can redistribute it and/or modify it under the terms of the\nGNU General Public License as published by the Free Software Foundation; either version 2 of the\nLicense, or (at your option) any later version.\n";
const unnamed = [
  ["the GPL", GPL, /the GNU General Public License/],
  ["the LGPL", "Parts are under the GNU Lesser General Public License, version 2.1 or later.\n", /the GNU Lesser General Public License/],
  ["the OFL", "The fonts are licensed under the SIL Open Font License, Version 1.1.\n", /the SIL Open Font License/],
  ["the EPL", "THE ACCOMPANYING PROGRAM IS PROVIDED UNDER THE TERMS OF THIS ECLIPSE PUBLIC LICENSE.\n", /the Eclipse Public License/],
  ["the CDDL", "COMMON DEVELOPMENT AND DISTRIBUTION LICENSE (CDDL) Version 1.0\n", /the Common Development and Distribution License/],
];
const MPL2 = "This Source Code Form is subject to the terms of the Mozilla Public License, v. 2.0.\n" +
  "\"Secondary License\" means either the GNU General Public License, Version 2.0, the GNU Lesser General Public\n" +
  "License, Version 2.1, the GNU Affero General Public License, Version 3.0, or any later versions of those licenses.\n";

test("a licence file naming a licence no text here tells apart stops either copyright unless it is accounted for", () => {
  const cases = [
    ...unnamed.map(([what, text, reason]) => [`MIT and ${what}`, "MIT", `${MIT}\n${text}`, reason]),
    ["MIT or the GPL, as its package.json says", "MIT OR GPL-2.0-or-later", `${MIT}\n${GPL}`, "MIT or GPL-2.0-or-later"],
    ["the MPL 2.0, whose text names the GNU licences", "MPL-2.0", MPL2, "MPL-2.0"],
  ];
  const generators = [
    ["the application's", (licence, text) => appCopyright([bundledPackage("mixed", licence, `Copyright (c) 2020 Mixed Person\n\n${text}`)]),
      "Files: web/node_modules/mixed/*"],
    ["the runtime's", (licence, text) => runtimeCopyright(runtime({
      "openclaw/node_modules/mixed/package.json": { name: "mixed", version: "1.0.0", license: licence },
      "openclaw/node_modules/mixed/LICENSE": `Copyright (c) 2020 Mixed Person\n\n${text}`,
    })), "Files: openclaw/node_modules/mixed/*"],
  ];
  for (const [generator, make, files] of generators) {
    for (const [what, licence, text, outcome] of cases) {
      const r = make(licence, text);
      if (outcome instanceof RegExp) {
        assert.equal(r.status, 1, `${generator}: ${what}`);
        assert.match(r.stderr, new RegExp(`mixed.*LICENSE names ${outcome.source}`), `${generator}: ${what}`);
        assert.equal(r.stdout, "", `${generator}: ${what}`);
      } else {
        assert.equal(r.status, 0, `${generator}: ${what}: ${r.stderr}`);
        assert.match(paragraph(r.stdout, files), new RegExp(`^License: ${outcome}$`, "m"), `${generator}: ${what}`);
      }
    }
  }
});

test("a section of Node.js's licence naming such a licence stops the runtime's copyright unless stated", () => {
  // ICU's build scripts are under the GPL with Autoconf's exception, which is stated; zlib's section has no statement.
  const icu = `- ICU, located at deps/icu-small, is licensed as follows:\n  """\n${fs.readFileSync(path.join(licenses, "Unicode-3.0"), "utf8")}\n` +
    `  File: config.guess\n\n${GPL}  """\n`;
  const zlib = `- zlib, located at deps/zlib, is licensed as follows:\n  """\n${ZLIB}\n${GPL}  """\n`;
  const node = (sections) => `Node.js is licensed for use as follows:\n\n"""\nCopyright Node.js contributors.\n\n${MIT}"""\n\n${sections}`;
  let r = runtimeCopyright(runtime({ "node/LICENSE": node(icu) }));
  assert.equal(r.status, 0, r.stderr);
  assert.match(paragraph(r.stdout, "Files: node/*"), /^License: MIT and Unicode-3.0$/m);
  r = runtimeCopyright(runtime({ "node/LICENSE": node(icu + zlib) }));
  assert.equal(r.status, 1);
  assert.match(r.stderr, /node\/LICENSE: the section of zlib names the GNU General Public License/);
  assert.doesNotMatch(r.stderr, /section of ICU/);
});

// The pages' build lists the packages whose code its bundle holds: one imported and used, one whose
// import is shaken out, one a stylesheet imports; and stops at code that comes from no package.
test("the pages' build lists the packages of its bundle", () => {
  const web = path.join(source, "web");
  const project = tree({
    "index.html": '<!doctype html><script type="module" src="/main.js"></script>',
    "main.js": 'import { used } from "used-pkg";\nimport { never } from "shaken-pkg";\nimport "./style.css";\nconsole.log(used(), typeof never);\n',
    "style.css": '@import "css-pkg";\n',
    "node_modules/used-pkg/package.json": { name: "used-pkg", version: "1.2.3", license: "MIT", main: "index.js" },
    "node_modules/used-pkg/index.js": "export const used = () => 'used';\n",
    "node_modules/used-pkg/LICENSE": `Copyright (c) 2020 Used Person\n\n${MIT}`,
    "node_modules/shaken-pkg/package.json": { name: "shaken-pkg", version: "1.0.0", license: "MIT", main: "index.js", sideEffects: false },
    "node_modules/shaken-pkg/index.js": "export const never = 1;\nexport const other = 2;\n",
    "node_modules/css-pkg/package.json": { name: "css-pkg", version: "2.0.0", license: "ISC", style: "index.css" },
    "node_modules/css-pkg/index.css": "body { color: red; }\n",
    "node_modules/css-pkg/LICENSE": ISC,
  });
  fs.writeFileSync(path.join(project, "vite.config.mjs"),
    `import bundledPackages from ${JSON.stringify(path.join(web, "bundledPackages.ts"))};\n` +
    `export default { root: ${JSON.stringify(project)}, logLevel: "error", plugins: [bundledPackages()], build: { outDir: "dist" } };\n`);
  const vite = path.join(web, "node_modules/vite/bin/vite.js");
  const build = (cwd) => run([vite, "build", "--config", path.join(project, "vite.config.mjs")], cwd);
  let r = build(project);
  assert.equal(r.status, 0, r.stderr + r.stdout);
  const listed = JSON.parse(fs.readFileSync(path.join(project, "dist/bundled-packages.json"), "utf8"));
  const names = listed.map((p) => p.name);
  assert.ok(names.includes("used-pkg") && names.includes("css-pkg"), names.join(", "));
  assert.ok(!names.includes("shaken-pkg"), names.join(", "));
  const used = listed.find((p) => p.name === "used-pkg");
  assert.deepEqual([used.version, used.folder, used.license, used.files.map((f) => f.path)], ["1.2.3", "node_modules/used-pkg", "MIT", ["LICENSE"]]);

  // Code from outside the project and its packages has no package to name.
  const outsideDir = path.join(project, "../outside-" + path.basename(project));
  fs.mkdirSync(outsideDir, { recursive: true });
  made.push(outsideDir);
  const outside = path.join(outsideDir, "stray.js");
  fs.writeFileSync(outside, "export const stray = () => 'stray';\n");
  fs.writeFileSync(path.join(project, "main.js"), `import { stray } from ${JSON.stringify(outside)};\nconsole.log(stray());\n`);
  r = build(project);
  assert.notEqual(r.status, 0);
  assert.match(r.stderr + r.stdout, /stray\.js, which is neither the pages' own nor an installed package's/);
});

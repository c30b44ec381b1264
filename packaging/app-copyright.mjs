// node app-copyright.mjs OWN BUNDLED COMPILED_IN LICENSES_DIR: prints the machine-readable copyright
// file of the ulmaro package: OWN (the header and the paragraph of our own files), then a Files
// paragraph for each third-party package the pages' bundle carries (BUNDLED, the bundled-packages.json
// the pages' build writes from its module graph) with every licence it carries and its notices, one
// for each library compiled into the programs from its headers (COMPILED_IN), and one stand-alone
// License paragraph for each licence named. Anything whose licence it cannot place stops it with exit
// status 1 and the reasons.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  common, loadTexts, licencesIn, unplacedIn, unplacedProblem, stated, declaredLicence, withFurther, isNotice, noticesIn,
  holdersOf, fieldText, licenceParagraphs,
} from "./licences.mjs";

const [ownFile, bundledFile, compiledInFile, licensesDir] = process.argv.slice(2);
const problems = [];
const texts = loadTexts(licensesDir);
const known = (id) => texts.has(id) || id in common;
const used = new Set();
const paragraphs = [];

// "-": no pages' bundle (a build with the placeholder page).
function readBundled() {
  if (bundledFile === "-") return [];
  try {
    const list = JSON.parse(fs.readFileSync(bundledFile, "utf8"));
    if (Array.isArray(list)) return list;
    problems.push(`${bundledFile}: not a list of packages`);
  } catch (e) {
    problems.push(`${bundledFile}: ${e.message} (the pages' build writes it: npm run bundle)`);
  }
  return [];
}
const bundled = readBundled();
for (const p of bundled) {
  const where = `${p.folder} (${p.name}@${p.version}, in the pages' bundle)`;
  let licence = declaredLicence({ name: p.name, license: p.license ?? undefined }, where, known, problems);
  if (!licence) continue;
  const said = stated[p.name] ?? {};
  const further = [...(said.carries ?? [])];
  for (const f of p.files) {
    const ids = licencesIn(f.text);
    if (!ids.length && !isNotice(path.basename(f.path))) problems.push(`${where}: ${f.path} names no licence known here`);
    further.push(...ids);
  }
  for (const f of p.files) {
    const names = unplacedIn(f.text, [...licence.ids, ...further], said.elsewhere);
    if (names.length) problems.push(unplacedProblem(where, f.path, names));
  }
  licence = withFurther(licence, [...new Set(further)], where, known, problems);
  if (!licence) continue;
  licence.ids.forEach((id) => used.add(id));
  const notices = [...new Set(p.files.flatMap((f) => noticesIn(f.text)))];
  const comments = p.files.filter((f) => isNotice(path.basename(f.path))).map((f) => `${f.path} of ${p.name}:\n.\n${f.text}`);
  let para = `Files: web/${p.folder}/*
Copyright: ${(notices.length ? notices : [holdersOf({ name: p.name, author: p.author })]).join("\n ")}
License: ${licence.field}
Comment: ${p.name}@${p.version}, ${p.helpers ? "whose build helpers" : "whose code"} the pages' bundle in usr/bin/ulmaro holds.`;
  if (comments.length) para += `\n .\n${fieldText(comments.join("\n\n"))}`;
  paragraphs.push(para);
}

// The Debian package and version that hold a folder, where dpkg knows it.
function debianPackage(folder) {
  try {
    const name = execFileSync("dpkg-query", ["-S", folder], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] })
      .split(":")[0].trim();
    const version = execFileSync("dpkg-query", ["-W", "-f=${Version}", name], { encoding: "utf8" }).trim();
    return `Debian's ${name} ${version}`;
  } catch {
    return null;
  }
}
const compiledIn = fs.readFileSync(compiledInFile, "utf8").split("\n").filter((l) => l.trim() && !l.startsWith("#"));
for (const line of compiledIn) {
  const [name, folder, spdx, header] = line.split("\t");
  const where = `${name} (${compiledInFile})`;
  const licence = declaredLicence({ name, license: spdx }, where, known, problems);
  if (!licence) continue;
  licence.ids.forEach((id) => used.add(id));
  let notices = [`the authors of ${name}, each of its headers naming its own`];
  if (header !== "-") {
    const file = path.join(folder, header);
    if (!fs.existsSync(file)) {
      problems.push(`${where}: ${file}, where its notices are, is not there`);
      continue;
    }
    notices = [...new Set(noticesIn(fs.readFileSync(file, "utf8")))];
    if (!notices.length) problems.push(`${where}: ${file} holds no notice`);
  }
  const from = debianPackage(folder);
  paragraphs.push(`Files: ${folder.replace(/^\//, "")}/*
Copyright: ${notices.join("\n ")}
License: ${licence.field}
Comment: ${name}${from ? ` (${from})` : ""}, compiled into usr/bin/ulmaro and usr/bin/ulmaro-cmd from its headers.`);
}

if (problems.length) {
  console.error(`the licences of what ulmaro carries cannot all be placed:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
const own = fs.readFileSync(ownFile, "utf8").trimEnd();
process.stdout.write([own, ...paragraphs, ...licenceParagraphs(used, texts)].join("\n\n") + "\n");

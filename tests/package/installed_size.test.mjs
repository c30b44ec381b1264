// The runtime package's Installed-Size comes from its files alone: the same files in folders with a
// different history (a cache where a folder once held more entries, which ext4 never shrinks) give
// the same figure.   node --test tests/package/installed_size.test.mjs
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";

const script = path.resolve(import.meta.dirname, "../../packaging/runtime-package/installed-size.sh");
const size = (dir) => Number(execFileSync("bash", [script, dir], { encoding: "utf8" }).trim());
const du = (dir) => Number(execFileSync("du", ["-s", "--apparent-size", "-k", dir], { encoding: "utf8" }).split("\t")[0]);

test("the same files give the same Installed-Size whatever their folders once held", (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "ulmaro-installed-size-"));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  for (const copy of ["a", "b"]) {
    const lib = path.join(root, copy, "usr/lib/pkg");
    fs.mkdirSync(lib, { recursive: true });
    fs.writeFileSync(path.join(lib, "small"), "x");
    fs.writeFileSync(path.join(lib, "exact"), Buffer.alloc(2048));
    fs.writeFileSync(path.join(lib, "big"), Buffer.alloc(5000));
    fs.symlinkSync("big", path.join(lib, "link"));
  }
  // The second copy's folder held many entries once, as a cache's folder may have.
  const grown = path.join(root, "b/usr/lib/pkg");
  for (let i = 0; i < 400; i++) fs.writeFileSync(path.join(grown, `gone-${"x".repeat(100)}-${i}`), "");
  for (let i = 0; i < 400; i++) fs.rmSync(path.join(grown, `gone-${"x".repeat(100)}-${i}`));
  assert.notEqual(du(path.join(root, "a/usr")), du(path.join(root, "b/usr")), "the folders' own sizes differ");
  // 1 + 2 + 5 KiB of files, one each for lib/, pkg/ and the link.
  assert.equal(size(path.join(root, "a/usr")), 11);
  assert.equal(size(path.join(root, "b/usr")), 11);
});

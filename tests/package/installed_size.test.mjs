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
const fsType = (dir) => execFileSync("stat", ["-f", "-c", "%T", dir], { encoding: "utf8" }).trim();

function scratch(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "ulmaro-installed-size-"));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return root;
}
// The package's files: 1 + 2 + 5 KiB of files, one KiB each for lib/, pkg/ and the link.
function files(root, copy) {
  const lib = path.join(root, copy, "usr/lib/pkg");
  fs.mkdirSync(lib, { recursive: true });
  fs.writeFileSync(path.join(lib, "small"), "x");
  fs.writeFileSync(path.join(lib, "exact"), Buffer.alloc(2048));
  fs.writeFileSync(path.join(lib, "big"), Buffer.alloc(5000));
  fs.symlinkSync("big", path.join(lib, "link"));
  return lib;
}

test("each file counts its size rounded up to a KiB, each folder and link one KiB", (t) => {
  const root = scratch(t);
  files(root, "a");
  assert.equal(size(path.join(root, "a/usr")), 11);
});

test("the same files give the same Installed-Size whatever their folders once held", (t) => {
  const root = scratch(t);
  files(root, "a");
  // The second copy's folder held many entries once, as a cache's folder may have.
  const grown = files(root, "b");
  for (let i = 0; i < 400; i++) fs.writeFileSync(path.join(grown, `gone-${"x".repeat(100)}-${i}`), "");
  for (let i = 0; i < 400; i++) fs.rmSync(path.join(grown, `gone-${"x".repeat(100)}-${i}`));
  if (du(path.join(root, "a/usr")) === du(path.join(root, "b/usr"))) {
    // tmpfs and btrfs give a folder back its size when its entries go: both copies look alike on disk.
    t.skip(`${os.tmpdir()} (${fsType(root)}) shrinks a folder when its entries go, so the two copies' folders ` +
      "cannot differ on disk here; set TMPDIR to a folder on ext4 to run this case");
    return;
  }
  assert.equal(size(path.join(root, "a/usr")), 11);
  assert.equal(size(path.join(root, "b/usr")), 11);
});

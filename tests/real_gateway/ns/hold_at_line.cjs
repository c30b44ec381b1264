// Preloaded into the runtime's gateway (NODE_OPTIONS=--require) by window_walk.sh: the gateway traces the
// steps of its start-up, and once it has written a text that the file named by HOLD_AT_LINE holds, it writes
// its pid to that file's name + ".at" and holds its event loop until the file named by HOLD_UNTIL_CHANGED
// changes (its size or time; at most HOLD_AT_LINE_MS, 600 s by default), then writes the ".released" file
// beside it and goes on. Once per test: a gateway that finds the ".at" file holds nothing. So a user's save
// lands between two of the gateway's own reads of its configuration, at its own moment rather than at a time
// the test guesses, however quick or slow the machine is. Other programs of the runtime go on untouched.
const fs = require("node:fs");
const { isMainThread } = require("node:worker_threads");
const { onLine, mark } = require("./at_line.cjs");

const file = process.env.HOLD_AT_LINE;
const watched = process.env.HOLD_UNTIL_CHANGED;
if (file && watched && isMainThread && process.argv[2] === "gateway" && process.argv[3] === "run") {
  // Its start-up steps are written to its standard error only when traced.
  process.env.OPENCLAW_GATEWAY_STARTUP_TRACE = "1";
  const limit = Number(process.env.HOLD_AT_LINE_MS) || 600000;
  const stamp = () => {
    try {
      const st = fs.statSync(watched);
      return `${st.size}:${st.mtimeMs}`;
    } catch {
      return "missing";
    }
  };
  const hold = () => {
    if (fs.existsSync(`${file}.at`)) return;
    mark(file);
    const before = stamp();
    const cell = new Int32Array(new SharedArrayBuffer(4));
    for (const until = Date.now() + limit; stamp() === before && Date.now() < until; ) Atomics.wait(cell, 0, 0, 100);
    fs.writeFileSync(`${file}.released`, String(process.pid));
  };
  onLine(file, hold);
}

// Preloaded into the runtime's gateway (NODE_OPTIONS=--require) by hung_gateway.sh, to show two things a
// gateway does while it starts on a busy machine, each at the gateway's own moment rather than at a time
// the test guesses:
//   HOLD_AFTER_LISTEN_MS  once its HTTP server listens on 18789, its event loop is held that long: the
//                         port takes connections and nothing answers them, its health check neither
//                         (as while it loads its plugins with the machine's cores taken)
//   STOP_AT_LISTEN        a file: right before its HTTP server would listen, the gateway writes its pid
//                         there and stops itself (SIGSTOP)
// Each happens once, in the gateway's main thread only; every other program the runtime's node runs
// (the doctor, command-line calls, the gateway's workers) goes on untouched.
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const { isMainThread } = require("node:worker_threads");

const gatewayRun = process.argv[2] === "gateway" && process.argv[3] === "run";
const hold = Number(process.env.HOLD_AFTER_LISTEN_MS) || 0;
const stopFile = process.env.STOP_AT_LISTEN;
if (isMainThread && gatewayRun && (hold > 0 || stopFile)) {
  const listen = net.Server.prototype.listen;
  let done = false;
  net.Server.prototype.listen = function (...args) {
    const port = args[0] !== null && typeof args[0] === "object" ? args[0].port : args[0];
    // Its HTTP server: a plain server on the port is a probe whether the port is free.
    if (!done && this instanceof http.Server && Number(port) === 18789) {
      done = true;
      if (stopFile) {
        fs.writeFileSync(`${stopFile}.new`, String(process.pid));
        fs.renameSync(`${stopFile}.new`, stopFile);
        process.kill(process.pid, "SIGSTOP");
      }
      if (hold > 0) {
        this.once("listening", () => {
          process.stderr.write(`gateway_boot: event loop held ${hold} ms after the port listens\n`);
          Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, hold);
          process.stderr.write("gateway_boot: event loop free again\n");
        });
      }
    }
    return listen.apply(this, args);
  };
}

// Preloaded into the runtime's gateway (NODE_OPTIONS=--require) by hung_gateway.sh: once its HTTP
// server listens on 18789, the gateway's event loop is held HOLD_AFTER_LISTEN_MS long, once. The port
// takes connections meanwhile and nothing answers them, its health check neither: a gateway loading its
// plugins while the machine's cores are taken, at the gateway's own moment rather than at a time the
// test guesses. Every other program the runtime's node runs (the doctor, command-line calls, the
// gateway's workers) goes on untouched.
const http = require("node:http");
const net = require("node:net");
const { isMainThread } = require("node:worker_threads");

const hold = Number(process.env.HOLD_AFTER_LISTEN_MS) || 0;
if (isMainThread && process.argv[2] === "gateway" && process.argv[3] === "run" && hold > 0) {
  const listen = net.Server.prototype.listen;
  let held = false;
  net.Server.prototype.listen = function (...args) {
    const port = args[0] !== null && typeof args[0] === "object" ? args[0].port : args[0];
    // Its HTTP server: a plain server on the port is a probe whether the port is free.
    if (!held && this instanceof http.Server && Number(port) === 18789) {
      held = true;
      this.once("listening", () => {
        process.stderr.write(`hold_after_listen: event loop held ${hold} ms once the port listens\n`);
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, hold);
        process.stderr.write("hold_after_listen: event loop free again\n");
      });
    }
    return listen.apply(this, args);
  };
}

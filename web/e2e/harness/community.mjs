// Starts the stand-in community service on a free loopback port for one test file.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const SERVER = join(here, "..", "..", "..", "tests", "standins", "community-service", "server.mjs");

export async function startCommunity(args = []) {
  const child = spawn(process.execPath, [SERVER, "--port", "0", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
    createInterface({ input: child.stdout }).once("line", resolve);
  });
  const base = /LISTENING (\S+)$/.exec(line)[1];
  const control = async (path, body) => {
    const res = await fetch(`${base}/_control/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    return res.json();
  };
  return {
    base,
    control,
    /** HTTP log entries, optionally only those of one method and path. */
    async requests(method, path) {
      const q = new URLSearchParams({ kind: "http", ...(method ? { method } : {}), ...(path ? { path } : {}) });
      return (await control(`log?${q}`)).entries;
    },
    stop: () => new Promise((ok) => {
      child.once("exit", ok);
      child.kill("SIGTERM");
    }),
  };
}

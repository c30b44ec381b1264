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
    stop: () =>
      new Promise((ok) => {
        child.once("exit", ok);
        child.kill("SIGTERM");
      }),
  };
}

const PASSWORDS = { 100001: "alice-pass-1", 100002: "bob-pass-1", 100003: "carol-pass-1", 100004: "dave-pass-1" };

/** A REST call to the stand-in as `user`, outside the page (for setting a scene up). */
export async function asUser(service, user, method, path, body) {
  const login = await fetch(`${service.base}/api/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ login_type: "id", account: user, password: PASSWORDS[user] }),
  });
  const { token } = await login.json();
  const res = await fetch(`${service.base}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body instanceof FormData || body === undefined ? {} : { "Content-Type": "application/json" }) },
    body: body instanceof FormData || body === undefined ? body : JSON.stringify(body),
  });
  return res.json();
}

/** Fills the sign-in form of an opened page as `user` and waits for the community rail. */
export async function signIn(page, user) {
  await page.getByPlaceholder("请输入ID号、邮箱或手机号").fill(user);
  await page.getByPlaceholder("请输入密码").fill(PASSWORDS[user]);
  await page.getByRole("button", { name: "登录", exact: true }).click();
  await page.getByTestId("rail-c1001").waitFor();
}

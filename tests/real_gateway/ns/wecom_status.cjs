// The gateway's WeCom status as the gateway itself says it, read by a client of its own: no check of
// the application runs before it, so a stopped account is seen stopped. Run on the runtime's node:
//   node wecom_status.cjs TOKEN [FIELD]
// prints "id=FIELD" (running by default) of each WeCom account, sorted and joined by ","; exits 1 (the
// reason on standard error) when the gateway does not answer within 20 s or refuses.
const token = process.argv[2] ?? "";
const field = process.argv[3] ?? "running";
const ws = new WebSocket("ws://127.0.0.1:18789");
const fail = (why) => {
  process.stderr.write(`wecom_status: ${why}\n`);
  process.exit(1);
};
setTimeout(() => fail("no answer within 20 s"), 20000).unref();
const send = (id, method, params) => ws.send(JSON.stringify({ type: "req", id, method, params }));
ws.addEventListener("error", () => fail("the connection failed"));
ws.addEventListener("close", () => fail("the connection closed"));
ws.addEventListener("message", (event) => {
  let frame;
  try {
    frame = JSON.parse(String(event.data));
  } catch {
    return;
  }
  if (frame.type === "event" && frame.event === "connect.challenge") {
    send("connect", "connect", {
      auth: { token },
      caps: [],
      client: { id: "gateway-client", mode: "backend", platform: "linux", version: "1.0.0" },
      commands: [],
      minProtocol: 3,
      maxProtocol: 4,
      permissions: {},
      role: "operator",
      scopes: ["operator.read", "operator.write", "operator.admin"],
    });
  } else if (frame.type === "res" && frame.id === "connect") {
    if (!frame.ok) fail(`connect refused: ${JSON.stringify(frame.error)}`);
    send("status", "channels.status", { channel: "wecom" });
  } else if (frame.type === "res" && frame.id === "status") {
    if (!frame.ok) fail(`channels.status refused: ${JSON.stringify(frame.error)}`);
    const accounts = (frame.payload?.channelAccounts?.wecom ?? []).map((a) => `${a.accountId}=${a[field]}`);
    process.stdout.write(`${accounts.sort().join(",")}\n`);
    process.exit(0);
  }
});

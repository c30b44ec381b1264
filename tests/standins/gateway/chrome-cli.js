// Stand-in of the browser-extension package's bridge program. Written so that it runs both as a
// CommonJS script (in the runtime folder) and as a module (installed, beside "type":"module").
//   doctor                 writes $HOME/.ulmaro/chrome-bridge/bridge.json {"pid","version"} (the
//                          version of ../extension/manifest.json beside this script) and stays
//                          alive; SIGTERM ends it unless chrome-bridge/ignore-term exists
//   mcp --client openclaw  reads standard input to its end
(async () => {
  const fs = await import('node:fs');
  const path = await import('node:path');
  const [cmd] = process.argv.slice(2);
  if (cmd === 'doctor') {
    const dir = path.join(process.env.HOME, '.ulmaro', 'chrome-bridge');
    const script = path.resolve(process.argv[1]);
    const manifest = path.join(path.dirname(script), '..', 'extension', 'manifest.json');
    const version = JSON.parse(fs.readFileSync(manifest, 'utf8')).version;
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'bridge.json'), JSON.stringify({ pid: process.pid, version }));
    process.on('SIGTERM', () => {
      if (!fs.existsSync(path.join(dir, 'ignore-term'))) process.exit(0);
    });
    setInterval(() => {}, 60_000);
  } else if (cmd === 'mcp') {
    process.stdin.resume();
    process.stdin.on('data', () => {});
    process.stdin.on('end', () => process.exit(0));
  } else {
    process.stderr.write(`unknown command ${cmd}\n`);
    process.exit(2);
  }
})();

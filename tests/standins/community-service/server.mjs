#!/usr/bin/env node
// Starts the stand-in community service on 127.0.0.1 and prints its address on one stdout line.
//   node server.mjs [--port N] [--fixture basic|PATH] [--var NAME=VALUE]... [--verbose]
import { createService } from './lib/service.mjs';

function parseArgs(argv) {
  const out = { port: 0, fixture: 'basic', vars: {}, verbose: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') out.port = Number(argv[++i]);
    else if (a === '--fixture') out.fixture = argv[++i];
    else if (a === '--verbose') out.verbose = true;
    else if (a === '--var') {
      const [k, ...v] = String(argv[++i] ?? '').split('=');
      out.vars[k] = v.join('=');
    } else {
      process.stderr.write(`unknown argument: ${a}\n`);
      process.exit(2);
    }
  }
  return out;
}

const args = parseArgs(process.argv.slice(2));
const svc = createService(args);
const base = await svc.listen(args.port);
process.stdout.write(`STANDIN-COMMUNITY LISTENING ${base}\n`);

const stop = async () => {
  await svc.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);

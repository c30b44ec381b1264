// Stand-in for the community service's update endpoints: the version answer and package files,
// served on 127.0.0.1 with exactly the framing a test asks for.
//
//   node server.mjs --control FILE --journal FILE [--lifetime SECS]
//
// Prints "STANDIN-UPDATE LISTENING http://127.0.0.1:PORT" once it listens. The control file is
// read again for every request: {"<path>": {"status", "body" | "raw" | "file", "contentLength",
// "chunked", "closeAfter", "failFirst", "redirect", "endless", "drip"}}, the path matched exactly
// as requested.
//   body         any JSON value, sent as JSON text
//   raw          a text sent as it is (UTF-8)
//   file         the path of a file whose bytes are sent
//   contentLength  the Content-Length to declare (default: the body's length; with chunked: none)
//   chunked      send the body as one chunk with Transfer-Encoding: chunked
//   closeAfter   end the connection after this many body bytes
//   failFirst    the first N requests of the path answer 500 before the route answers
//   redirect     answer with this Location (status default 302)
//   endless      after the body's bytes, chunks of "endless" bytes for as long as the client reads
//   drip         after the body's bytes, one byte every "drip" milliseconds until the client leaves
// Unknown paths answer 404. Every request is journalled as one line {"method","path"}. Each
// connection carries one exchange.
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const controlPath = option('--control');
const journalPath = option('--journal');
const lifetime = Number(option('--lifetime', '600'));
if (!controlPath || !journalPath) {
  process.stderr.write('usage: server.mjs --control FILE --journal FILE [--lifetime SECS]\n');
  process.exit(2);
}

const served = new Map(); // path -> requests seen, for failFirst

function readControl() {
  try {
    const c = JSON.parse(fs.readFileSync(controlPath, 'utf8'));
    return c && typeof c === 'object' ? c : {};
  } catch {
    return {};
  }
}

function head(status, headers) {
  const lines = [`HTTP/1.1 ${status} ${http.STATUS_CODES[status] ?? 'Unknown'}`, ...headers, 'Connection: close'];
  return Buffer.from(lines.join('\r\n') + '\r\n\r\n', 'latin1');
}

function answer(socket, method, path) {
  fs.appendFileSync(journalPath, JSON.stringify({ method, path }) + '\n');
  const route = readControl()[path];
  const seen = (served.get(path) ?? 0) + 1;
  served.set(path, seen);
  if (!route) {
    socket.end(Buffer.concat([head(404, ['Content-Length: 9']), Buffer.from('not found')]));
    return;
  }
  if (seen <= (route.failFirst ?? 0)) {
    socket.end(Buffer.concat([head(500, ['Content-Length: 4']), Buffer.from('fail')]));
    return;
  }
  if (route.redirect !== undefined) {
    socket.end(head(route.status ?? 302, [`Location: ${route.redirect}`, 'Content-Length: 0']));
    return;
  }
  if (route.endless !== undefined || route.drip !== undefined) {
    stream(socket, route);
    return;
  }
  let body = Buffer.alloc(0);
  if (route.body !== undefined) body = Buffer.from(JSON.stringify(route.body));
  else if (route.raw !== undefined) body = Buffer.from(String(route.raw));
  else if (route.file !== undefined) body = fs.readFileSync(route.file);
  const status = route.status ?? 200;
  const cut = route.closeAfter !== undefined ? body.subarray(0, route.closeAfter) : body;
  const headers = [];
  if (route.chunked) {
    headers.push('Transfer-Encoding: chunked');
    if (route.contentLength !== undefined) headers.push(`Content-Length: ${route.contentLength}`);
  } else if (status !== 204 && status !== 304) {
    headers.push(`Content-Length: ${route.contentLength ?? body.length}`);
  }
  socket.write(head(status, headers));
  if (route.chunked) {
    if (body.length) socket.write(`${body.length.toString(16)}\r\n`);
    if (route.closeAfter !== undefined) return void socket.write(cut, () => socket.destroy());
    socket.write(cut);
    socket.end(body.length ? '\r\n0\r\n\r\n' : '0\r\n\r\n');
    return;
  }
  if (route.closeAfter !== undefined) {
    socket.write(cut, () => socket.destroy());
    return;
  }
  socket.end(body);
}

// A body that never ends, sent chunked as fast as the client takes it, or one byte at a time.
function stream(socket, route) {
  socket.write(head(route.status ?? 200, ['Transfer-Encoding: chunked']));
  const first = route.raw !== undefined ? Buffer.from(String(route.raw)) : Buffer.alloc(0);
  const chunk = (b) => Buffer.concat([Buffer.from(`${b.length.toString(16)}\r\n`), b, Buffer.from('\r\n')]);
  if (first.length) socket.write(chunk(first));
  if (route.drip !== undefined) {
    const timer = setInterval(() => socket.write(chunk(Buffer.from('x'))), route.drip);
    socket.on('close', () => clearInterval(timer));
    return;
  }
  const piece = chunk(Buffer.alloc(route.endless, 'x'));
  const pump = () => {
    while (!socket.destroyed && socket.write(piece)) {}
  };
  socket.on('drain', pump);
  pump();
}

const server = net.createServer((socket) => {
  let buffered = Buffer.alloc(0);
  let done = false;
  socket.on('error', () => {});
  socket.on('data', (chunk) => {
    if (done) return;
    buffered = Buffer.concat([buffered, chunk]);
    const end = buffered.indexOf('\r\n\r\n');
    if (end < 0) return;
    done = true;
    const [method = '', path = ''] = buffered.subarray(0, end).toString('latin1').split('\r\n')[0].split(' ');
    answer(socket, method, path);
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`STANDIN-UPDATE LISTENING http://127.0.0.1:${server.address().port}\n`);
});
setTimeout(() => process.exit(0), lifetime * 1000).unref();

// Drives the shell's bridge from inside the real web view and prints one line per check:
// "PROBE <name> ok|FAIL <detail>", then "PROBE done", then quits through quit_app.
const ipc = window.__ULMARO_IPC__;
const report = (name, ok, detail = '') => console.log(`PROBE ${name} ${ok ? 'ok' : 'FAIL'} ${detail}`);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

const received = [];
window.__ULMARO_EVENTS__ = {
  emit(name, payloadJson) {
    received.push({ name, payload: JSON.parse(payloadJson) });
  },
};

async function check(name, fn) {
  try {
    const [ok, detail] = await fn();
    report(name, ok, detail);
  } catch (e) {
    report(name, false, `threw ${e}`);
  }
}

// Keys in ascending order: native objects arrive sorted.
const tricky = {
  nested: { list: [1, 2, { none: null }] },
  quotes: `"'\`\\`,
  script: '</script><script>window.__pwned = 1</script>',
  separators: '\u2028\u2029',
  zh: '乌玛罗',
};

async function main() {
  const runs = Number(localStorage.getItem('probe-runs') || '0') + 1;
  localStorage.setItem('probe-runs', String(runs));
  report('storage-runs', true, String(runs));

  await check('bridge-ready', async () => [!!ipc && ipc.ready === true, typeof ipc]);
  await check('invoke-answer', async () => {
    const r = await ipc.invoke('get_app_version', '{}');
    return [same(r, { ok: true, value: '1.5.0' }), JSON.stringify(r)];
  });
  await check('unknown-command', async () => {
    const r = await ipc.invoke('no_such_command', '{}');
    return [same(r, { ok: false, error: 'Command no_such_command not found' }), JSON.stringify(r)];
  });
  await check('invalid-args', async () => {
    const r = await ipc.invoke('write_file', JSON.stringify({ content: 'x' }));
    const want = 'invalid args `path` for command `write_file`: command write_file missing required key path';
    return [same(r, { ok: false, error: want }), JSON.stringify(r)];
  });
  await check('deep-args', async () => {
    const r = await ipc.invoke('get_app_version', '['.repeat(1000000) + ']'.repeat(1000000));
    const want = 'arguments of get_app_version cannot be read: document nested deeper than 128 levels';
    return [same(r, { ok: false, error: want }), JSON.stringify(r).slice(0, 200)];
  });
  await check('repeated-member', async () => {
    const r = await ipc.invoke('corvel_fetch', '{"req":{"method":"GET","url":"http://127.0.0.1:1/","headers":[],"method":"PUT"}}');
    const want = 'invalid args `req` for command `corvel_fetch`: duplicate field `method`';
    return [same(r, { ok: false, error: want }), JSON.stringify(r)];
  });
  // Only the text the bridge sends ("[kind, name]", a line break, the arguments) is a call; the
  // bridge answers anything else.
  await check('malformed-message', async () => {
    const handler = window.webkit.messageHandlers.ulmaro;
    const shapes = ['{"kind":"invoke","name":"get_app_version","args":"{}"}', ['invoke', 'get_app_version', '{}'], '["invoke"]\n{}', '["invoke",5]\n{}', '{"0":"invoke","1":"get_app_version"}\n{}'];
    // The answer's text comes back as the rejection's message.
    const answers = await Promise.all(shapes.map((m) => handler.postMessage(m).then((r) => JSON.parse(r), (e) => JSON.parse(e.message))));
    return [answers.every((r) => same(r, { ok: false, error: 'malformed bridge message' })), JSON.stringify(answers)];
  });
  // A rejection that is not the shell's answer reaches the caller as an error answer saying so.
  await check('foreign-rejection', async () => {
    const handler = window.webkit.messageHandlers.ulmaro;
    handler.postMessage = () => Promise.reject(new Error('the view went away'));
    try {
      const r = await ipc.invoke('get_app_version', '{}');
      return [same(r, { ok: false, error: 'no answer from the shell: the view went away' }), JSON.stringify(r)];
    } finally {
      delete handler.postMessage;
    }
  });
  await check('async-error', async () => {
    const r = await ipc.invoke('read_file_base64', JSON.stringify({ path: '/nonexistent/probe' }));
    return [r.ok === false && r.error.startsWith('stat failed: '), JSON.stringify(r)];
  });
  await check('many-calls', async () => {
    const all = await Promise.all(
      Array.from({ length: 200 }, (_, i) => ipc.invoke(i % 2 ? 'get_app_version' : 'read_file_base64', JSON.stringify({ path: '/nonexistent' }))),
    );
    return [all.length === 200 && all.every((r, i) => (i % 2 ? r.ok : !r.ok)), String(all.length)];
  });

  // Enough events for several batches, more than the page is given to run at once: the answer
  // behind them still comes after every one.
  const many = Array.from({ length: 5000 }, (_, i) => ({ name: 'probe:n', payload: i }));
  for (const cmd of ['probe_emit', 'probe_emit_async']) {
    for (const [check_name, events] of [
      [`events-${cmd}`, [
        { name: 'probe:one', payload: tricky },
        { name: 'probe:two', payload: 'text </script>' },
        { name: 'probe:three', payload: [tricky.separators] },
      ]],
      [`many-events-${cmd}`, many],
    ]) {
      await check(check_name, async () => {
        received.length = 0;
        const r = await ipc.invoke(cmd, JSON.stringify({ events }));
        // Events emitted before the answer arrive before it.
        const ok = r.ok && same(received, events) && window.__pwned === undefined;
        return [ok, `${received.length} events: ${JSON.stringify(received).slice(0, 300)}`];
      });
    }
  }

  for (const [path, want] of [
    ['/nonexistent/path', 'ENTRY-PAGE'],
    ['/other', 'OTHER-HTML'],
    ['/sub/', 'SUB-INDEX'],
    ['/sub', 'SUB-INDEX'],
    ['/', 'ENTRY-PAGE'],
  ]) {
    await check(`serve ${path}`, async () => {
      const text = await (await fetch(path)).text();
      return [text.includes(want), text.slice(0, 40)];
    });
  }
  await check('mime', async () => {
    const types = await Promise.all(['/probe.js', '/data.json', '/index.html'].map(async (p) => (await fetch(p)).headers.get('content-type')));
    const json = await (await fetch('/data.json')).json();
    return [/javascript/.test(types[0]) && /json/.test(types[1]) && /html/.test(types[2]) && json.probe === '数据', types.join(',')];
  });

  for (const [op, args] of [
    ['clipboard.writeText', { text: 'x' }],
    ['opener.openUrl', { url: 'ftp://example.com/file' }],
    ['opener.openUrl', { url: 'file:///etc/passwd' }],
    ['http.fetch', { url: 'https://evil.example/' }],
    ['http.fetch', { url: 'http://community.ulmaro.example/api' }],
    ['http.fetch', { url: 'https://storage.example.evil.example/' }],
    ['fs.readFile', { path: '/etc/passwd' }],
  ]) {
    await check(`refused ${op}${args.url ? ' ' + args.url : ''}`, async () => {
      const r = await ipc.shell(op, JSON.stringify(args));
      return [r.ok === false && typeof r.error === 'string' && r.error.length > 0, JSON.stringify(r)];
    });
  }
  await check('allowed window.setTitle', async () => {
    const r = await ipc.shell('window.setTitle', JSON.stringify({ title: '乌玛罗' }));
    return [r.ok === true, JSON.stringify(r)];
  });
  await check('navigation-refused', async () => {
    const before = location.href;
    location.href = 'http://127.0.0.1:45678/';
    await new Promise((r) => setTimeout(r, 300));
    return [location.href === before, location.href];
  });

  // Files dragged in from another window arrive as one event with their local paths; the page stays.
  await check('file-drop', async () => {
    received.length = 0;
    const before = location.href;
    const uris = ['file:///tmp/a%20b.txt', 'https://example.com/x.png', 'file://otherhost/srv/c.txt', 'file:///etc/hostname'];
    await ipc.invoke('probe_drag', JSON.stringify({ uris }));
    const drops = () => received.filter((e) => e.name === 'window:file-drop');
    for (let i = 0; i < 200 && !drops().some((e) => e.payload.type === 'drop'); i++) await new Promise((r) => setTimeout(r, 100));
    const kinds = [...new Set(drops().map((e) => e.payload.type))];
    const drop = drops().find((e) => e.payload.type === 'drop');
    const ok = kinds[0] === 'enter' && kinds.includes('over') && drop !== undefined &&
      same(drop.payload.paths, ['/tmp/a b.txt', '/etc/hostname']) && location.href === before;
    return [ok, JSON.stringify(drops().slice(-3))];
  });

  // WebKit drops its own script context after ten idle seconds and makes a new one for the next message:
  // an answer that comes later than that, followed by many quick ones of distinct texts (which grow the
  // new context's string table), arrives whole and leaves the window standing (the test starts the
  // probe twice, so this happens twice).
  await check('late-answers', async () => {
    const wrong = [];
    const text = `late ${Math.random()} 乌玛罗`;
    const r = await ipc.invoke('probe_answer_later', JSON.stringify({ ms: 11000, text }));
    if (!same(r, { ok: true, value: text })) wrong.push(JSON.stringify(r));
    const texts = Array.from({ length: 3000 }, (_, i) => `quick ${i} ${Math.random()}`);
    const quick = await Promise.all(texts.map((t) => ipc.invoke('probe_answer_later', JSON.stringify({ ms: 0, text: t }))));
    quick.forEach((q, i) => same(q, { ok: true, value: texts[i] }) || wrong.push(JSON.stringify(q)));
    return [wrong.length === 0, wrong.slice(0, 3).join(' ')];
  });

  report('done', true);
  await ipc.invoke('quit_app', '{}');
}

main();

// What the MCP server adds to a browser call: tools/call of web_read_rendered_page
// through the official SDK client, tarmel-mcp-server, the bridge host and the scripted
// extension, against the bridge round trip alone (one envelope written straight to
// the host's socket, the reply read to its end and parsed), in the same run and
// interleaved, for a series of reply frames from 1 KiB to 32 MiB (both sides of 512 KiB
// and 1 MiB), with the first call of each size shown apart from the warm ones.
//
//   node bench/mcp_bridge_call.mjs [--runs N] BIN_DIR
//
// The npm peers come from testing/ (scripts/setup installs them).

import { createConnection } from 'node:net';
import { performance } from 'node:perf_hooks';

const harness = await import(new URL('../testing/mcp/harness.mjs', import.meta.url));
const { makeDirs, removeDirs, ScriptedExtension, McpSession } = harness;

const argv = process.argv.slice(2);
let runs = 300;
if (argv[0] === '--runs') {
  runs = Number(argv[1]);
  argv.splice(0, 2);
}
const binDir = argv[0];
if (!binDir || !(runs > 0)) {
  console.error('usage: node bench/mcp_bridge_call.mjs [--runs N] BIN_DIR');
  process.exit(2);
}

// What the server sends for {url} (the read tool's defaults).
const request = {
  type: 'read',
  params: { url: 'https://example.test/', screens: 1, timeoutMs: 60000, reuseTab: true, format: 'text', operation: { windowMode: 'background' } },
};

// One exchange on the host's socket, as the server's bridge client makes it.
function roundTrip(socket, token) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const c = createConnection(socket);
    c.on('data', (d) => chunks.push(d));
    c.on('error', reject);
    c.on('end', () => {
      const reply = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      if (!reply.ok) reject(new Error(JSON.stringify(reply.error)));
      else resolve(reply);
    });
    c.end(JSON.stringify({ authToken: token, request }));
  });
}

// A read reply whose result frame is about `frameBytes` long: the text, and the same
// text again in chunks of 2000 characters.
function pageText(bytes) {
  return 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(Math.ceil(bytes / 57) + 1).slice(0, bytes);
}
function pageOf(textBytes) {
  const text = pageText(textBytes);
  const chunks = Array.from({ length: Math.ceil(textBytes / 2000) }, (_, i) => ({ id: `c${i}`, text: text.slice(i * 2000, (i + 1) * 2000) }));
  return { text, sessionId: 's1', responseId: 'r1', documentVersion: 1, canContinue: true, chunks, stats: { screens: 1 } };
}
const frameOf = (data) => Buffer.byteLength(JSON.stringify({ type: 'result', requestId: '00000000-0000-4000-8000-000000000000', data }));
function page(frameBytes) {
  let t = Math.max(1, Math.floor(frameBytes / 2));
  let data = pageOf(t);
  for (let i = 0; i < 4; ++i) {
    const f = frameOf(data);
    if (f === frameBytes) break;
    t = Math.max(1, t + Math.floor((frameBytes - f) / 2));
    data = pageOf(t);
  }
  return data;
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const dirs = makeDirs();
const ext = await ScriptedExtension.start(binDir, dirs, { device: 'bench', version: '1.2.3', quietFrames: true });
const mcp = await McpSession.start(binDir, dirs);
try {
  console.log(`node ${process.version}; up to ${runs} runs per size (fewer for large ones), interleaved; times in ms`);
  console.log('first: the first call of that size; then the median and p90 of the rest');
  console.log(`${'frame bytes'.padStart(12)} ${'runs'.padStart(5)}   bridge alone: first median    p90   through MCP: first median    p90   ratio  note`);
  const sizes = [1024, 65536, 512000, 524288, 530000, 1000000, 1048576, 1100000, 8 << 20, 32 << 20];
  const ratios = new Map();
  let closed = false;
  for (const target of sizes) {
    if (closed) break;
    const data = page(target);
    const frame = frameOf(data);
    ext.send(`on readPage data ${JSON.stringify(data)}`);
    // The rule is in once the host's reply is this size.
    let firstAlone = 0;
    for (let tries = 0; ; ++tries) {
      const t = performance.now();
      const reply = await roundTrip(ext.socket, ext.token);
      firstAlone = performance.now() - t;
      if (reply.data.text.length === data.text.length) break;
      if (tries === 200) throw new Error(`the ${target} byte rule did not take`);
      await new Promise((r) => setTimeout(r, 20));
    }
    const n = Math.max(5, Math.min(runs, Math.floor((64 << 20) / frame)));
    let t = performance.now();
    let result;
    try {
      result = await mcp.call('web_read_rendered_page', { url: 'https://example.test/' });
    } catch (e) {
      // A line longer than the client takes ends the session.
      console.log(`${String(frame).padStart(12)}   the client closed the session: ${e.message}`);
      closed = true;
      break;
    }
    const firstThrough = performance.now() - t;
    // A result too long for the client's line is answered as an error; that is the answer measured.
    const refused = result.isError && result.structuredContent?.error?.code === 'PAYLOAD_TOO_LARGE';
    if (result.isError && !refused) throw new Error(result.content[0].text);
    for (let i = 0; i < Math.min(20, n); ++i) {
      await roundTrip(ext.socket, ext.token);
      await mcp.call('web_read_rendered_page', { url: 'https://example.test/' });
    }
    const alone = [];
    const through = [];
    for (let i = 0; i < n; ++i) {
      t = performance.now();
      await roundTrip(ext.socket, ext.token);
      alone.push(performance.now() - t);
      t = performance.now();
      result = await mcp.call('web_read_rendered_page', { url: 'https://example.test/' });
      through.push(performance.now() - t);
      if (result.isError && !refused) throw new Error(result.content[0].text);
    }
    const a = quantile(alone, 0.5);
    const b = quantile(through, 0.5);
    ratios.set(target, b / a);
    const f = (x) => x.toFixed(3).padStart(7);
    console.log(
      `${String(frame).padStart(12)} ${String(n).padStart(5)}   ${f(firstAlone)} ${f(a)} ${f(quantile(alone, 0.9))}   ` +
        `     ${f(firstThrough)} ${f(b)} ${f(quantile(through, 0.9))}   ${(b / a).toFixed(2).padStart(5)}  ${refused ? 'answered as PAYLOAD_TOO_LARGE' : ''}`,
    );
  }
  for (const s of [8 << 20, 32 << 20])
    console.log(`through the MCP server / bridge alone at ${s >> 20} MiB: ${ratios.get(s)?.toFixed(2) ?? '-'}x (aim: at most 2x)`);
} finally {
  await mcp.close();
  await ext.stop();
  removeDirs(dirs);
}

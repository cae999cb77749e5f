// What the MCP server adds to a browser call: tools/call of web_read_rendered_page
// through the official SDK client, tarmel-mcp-server, the bridge host and the scripted
// extension, against the bridge round trip alone (one envelope written straight to
// the host's socket, the reply read to its end and parsed), in the same run and
// interleaved, for a small and a large page.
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

function page(bytes) {
  const text = 'Lorem ipsum dolor sit amet, consectetur adipiscing elit. '.repeat(Math.ceil(bytes / 57)).slice(0, bytes);
  const chunks = Array.from({ length: Math.ceil(bytes / 2000) }, (_, i) => ({ id: `c${i}`, text: text.slice(i * 2000, (i + 1) * 2000) }));
  return { text, sessionId: 's1', responseId: 'r1', documentVersion: 1, canContinue: true, chunks, stats: { screens: 1 } };
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const dirs = makeDirs();
const ext = await ScriptedExtension.start(binDir, dirs, { device: 'bench', version: '1.2.3', quietFrames: true });
const mcp = await McpSession.start(binDir, dirs);
try {
  console.log(`runs per size: ${runs}, interleaved; node ${process.version}; times in ms (median, p90)`);
  console.log('page       bridge alone        through the MCP server    added per call (median)');
  for (const bytes of [1024, 262144]) {
    ext.send(`on readPage data ${JSON.stringify(page(bytes))}`);
    for (let i = 0; i < 20; ++i) {
      await roundTrip(ext.socket, ext.token);
      await mcp.call('web_read_rendered_page', { url: 'https://example.test/' });
    }
    const alone = [];
    const through = [];
    for (let i = 0; i < runs; ++i) {
      let t = performance.now();
      await roundTrip(ext.socket, ext.token);
      alone.push(performance.now() - t);
      t = performance.now();
      const result = await mcp.call('web_read_rendered_page', { url: 'https://example.test/' });
      through.push(performance.now() - t);
      if (result.isError) throw new Error(result.content[0].text);
    }
    const a = quantile(alone, 0.5);
    const b = quantile(through, 0.5);
    const label = `${bytes / 1024} KiB`;
    console.log(
      `${label.padEnd(10)} ${a.toFixed(3).padStart(7)} ${quantile(alone, 0.9).toFixed(3).padStart(7)}      ` +
        `${b.toFixed(3).padStart(7)} ${quantile(through, 0.9).toFixed(3).padStart(7)}        ${(b - a).toFixed(3).padStart(7)}`,
    );
  }
} finally {
  await mcp.close();
  await ext.stop();
  removeDirs(dirs);
}

// Start-up of MCP servers as an agent's client feels it, driven by the official MCP
// SDK client over stdio: spawn to initialized, then tools/list, and the server's peak
// resident memory (VmHWM, read before the client closes it). Our server and the
// Playwright MCP server are measured in the same run, one start after the other.
//
//   node bench/mcp_startup.mjs [--runs N] SERVER
//
// The npm peers come from testing/ (scripts/setup installs them).

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const modules = new URL('../testing/node_modules/', import.meta.url);
const { Client } = await import(new URL('@modelcontextprotocol/sdk/dist/esm/client/index.js', modules));
const { StdioClientTransport } = await import(new URL('@modelcontextprotocol/sdk/dist/esm/client/stdio.js', modules));

const argv = process.argv.slice(2);
let runs = 15;
if (argv[0] === '--runs') {
  runs = Number(argv[1]);
  argv.splice(0, 2);
}
const ours = argv[0];
if (!ours || !(runs > 0)) {
  console.error('usage: node bench/mcp_startup.mjs [--runs N] SERVER');
  process.exit(2);
}

const servers = [
  { name: 'tarmel-mcp-server', command: ours, args: [] },
  {
    name: '@playwright/mcp',
    command: process.execPath,
    args: [fileURLToPath(new URL('@playwright/mcp/cli.js', modules)), '--headless'],
  },
];

// The server's peak resident memory; 0 once it is gone (its files vanish, or a read
// of one fails, as it ends).
function peakRssKiB(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmHWM:\s+(\d+) kB/.exec(status)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

async function once(server) {
  const transport = new StdioClientTransport({ command: server.command, args: server.args, stderr: 'ignore' });
  const client = new Client({ name: 'tarmel-bench', version: '1.0.0' });
  const t0 = performance.now();
  await client.connect(transport);
  const t1 = performance.now();
  const { tools } = await client.listTools();
  const t2 = performance.now();
  const rss = peakRssKiB(transport.pid);
  await client.close();
  return { initialize: t1 - t0, list: t2 - t1, rss, tools: tools.length };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const results = {};
for (const s of servers) results[s.name] = [];
await once(servers[0]); // warm the file cache for both before measuring
await once(servers[1]);
for (let i = 0; i < runs; ++i) for (const s of servers) results[s.name].push(await once(s));

console.log(`runs per server: ${runs}; node ${process.version}; times in ms, memory in MiB`);
console.log('server               init median  init min  tools/list median  peak RSS  tools');
const summary = {};
for (const s of servers) {
  const r = results[s.name];
  const row = {
    init: median(r.map((x) => x.initialize)),
    initMin: Math.min(...r.map((x) => x.initialize)),
    list: median(r.map((x) => x.list)),
    rss: Math.max(...r.map((x) => x.rss)) / 1024,
    tools: r[0].tools,
  };
  summary[s.name] = row;
  console.log(
    `${s.name.padEnd(20)} ${row.init.toFixed(2).padStart(11)} ${row.initMin.toFixed(2).padStart(9)} ` +
      `${row.list.toFixed(2).padStart(18)} ${row.rss.toFixed(1).padStart(9)} ${String(row.tools).padStart(6)}`,
  );
}
const a = summary['tarmel-mcp-server'];
const b = summary['@playwright/mcp'];
console.log(`initialized ${(b.init / a.init).toFixed(1)}x sooner; ${(b.rss / a.rss).toFixed(1)}x less memory`);

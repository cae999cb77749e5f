// A page read through a real browser, ours against Playwright MCP, in one run on the
// same Chromium binary and the same loopback pages.
//
// Ours: the official MCP SDK client calls web_read_rendered_page on tarmel-mcp-server,
// whose bridge host Chromium started for the test extension (testing/extension), as
// the browser tests run it. Theirs: @playwright/mcp (pinned in testing/package.json)
// with --headless --isolated --executable-path CHROMIUM, browser_navigate, which
// navigates and returns its page snapshot.
//
// Per page size (1 KiB, 100 KiB, 1 MiB of text): each side's first call apart, then
// ROUNDS interleaved rounds (the side that goes first alternates), each on a URL not
// read before. Our read's tab is closed after each round, outside the timing. Reports
// medians, the time ratio, our chain's own share of a read (the call's time less the
// navigation and the page script the extension reports in its reply; the hops from the
// host's log beside it), and the memory of each side at the end (ours: the MCP server
// and the host, without the browser, which is the user's own; theirs: its node process
// and the browser it launched). The machine's load is printed before and after.
//
//   node bench/real_browser_race.mjs [--rounds N] [--chromium PATH] BIN_DIR
//
// BIN_DIR is the build's bin directory (tarmel-web, tarmel-web-bridge,
// tarmel-mcp-server); the npm peers come from testing/ (scripts/setup installs them).
// Prefix it with `taskset -c 2-7` like every bench here.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

const modules = new URL('../testing/node_modules/', import.meta.url);
const { Client } = await import(new URL('@modelcontextprotocol/sdk/dist/esm/client/index.js', modules));
const { StdioClientTransport } = await import(new URL('@modelcontextprotocol/sdk/dist/esm/client/stdio.js', modules));
const { McpSession, textOf } = await import(new URL('../testing/mcp/harness.mjs', import.meta.url));

const argv = process.argv.slice(2);
let rounds = 10;
let chromium = '/usr/bin/chromium';
while (argv[0]?.startsWith('--')) {
  const [flag, value] = argv.splice(0, 2);
  if (flag === '--rounds') rounds = Number(value);
  else if (flag === '--chromium') chromium = value;
  else argv.unshift('--bad');
}
const binDir = argv[0];
if (!binDir || !(rounds >= 1) || argv[0] === '--bad') {
  console.error('usage: node bench/real_browser_race.mjs [--rounds N] [--chromium PATH] BIN_DIR');
  process.exit(2);
}
const EXTENSION_ID = 'ccgnillnpkmdnlghpclfgmdhodghlmpl';
const extensionDir = fileURLToPath(new URL('../testing/extension', import.meta.url));
const SIZES = [1 << 10, 100 << 10, 1 << 20];

// ---------------------------------------------------------------- pages

// Text of exactly `bytes` bytes of UTF-8, lines of 64 words, as the browser tests make it.
function pageText(bytes, seed) {
  const words = ['alpha', 'beta', 'gamma', 'café', 'naïve', 'über', '€uro', 'tab\there', 'x', 'delta'];
  let x = seed >>> 0;
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; ++i) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    const w = (i > 0 ? (i % 64 === 0 ? '\n' : ' ') : '') + words[(x >>> 8) % words.length];
    parts.push(w);
    size += Buffer.byteLength(w);
  }
  let buf = Buffer.from(parts.join(''));
  let end = bytes;
  while (end > 0 && (buf[end] & 0xc0) === 0x80) --end;
  let text = buf.subarray(0, end).toString().replace(/\s+$/, '');
  return text + 'z'.repeat(bytes - Buffer.byteLength(text));
}

function textPage(text) {
  const blocks = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i += 40) blocks.push(`<pre>${lines.slice(i, i + 40).join('\n')}</pre>`);
  return `<!doctype html><html><head><meta charset="utf-8"><title>Race</title><style>pre{margin:0}</style></head><body>${blocks.join('')}</body></html>`;
}

const texts = new Map(SIZES.map((s) => [s, pageText(s, s)]));
const bodies = new Map(SIZES.map((s) => [s, Buffer.from(textPage(texts.get(s)))]));
const server = createServer((req, res) => {
  const size = Number(/^\/page-(\d+)/.exec(req.url)?.[1]);
  const body = bodies.get(size);
  if (!body) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-length': body.length, 'cache-control': 'no-store' });
  res.end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
let served = 0;
const pageUrl = (size) => `http://127.0.0.1:${server.address().port}/page-${size}.html?n=${++served}`;

// ---------------------------------------------------------------- processes and memory

function children(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(name));
    } catch {}
  }
  return out;
}
const tree = (pid) => [pid, ...children(pid).flatMap(tree)];

// RSS, peak RSS and PSS of a process in KiB (PSS shares the pages that a browser's
// processes have in common among them, so its sum over a tree counts each page once).
function memory(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kib = (text, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(text)?.[1] ?? 0);
    return { rss: kib(status, 'VmRSS'), hwm: kib(status, 'VmHWM'), pss: kib(rollup, 'Pss') };
  } catch {
    return { rss: 0, hwm: 0, pss: 0 };
  }
}
function memoryOf(pids) {
  const sum = { rss: 0, hwm: 0, pss: 0, processes: pids.length };
  for (const pid of pids) for (const [k, v] of Object.entries(memory(pid))) sum[k] += v;
  return sum;
}

// ---------------------------------------------------------------- our side

const home = mkdtempSync('/tmp/race-');
const env = { ...process.env, HOME: home, TARMEL_BROWSER: '' };
delete env.TARMEL_WEB_CONFIG_DIR;
const config = join(home, '.tarmel-web');
const installed = spawnSync(join(binDir, 'tarmel-web'), ['install-bridge', '--browser', 'chromium', '--extension-id', EXTENSION_ID], { env, encoding: 'utf8' });
if (installed.status !== 0) throw new Error(`install-bridge: ${installed.stderr}`);
const userData = join(home, 'Library/Application Support/Chromium');
// The flags of the browser tests (cli/chromium_support.hpp), in a session of its own.
const browser = spawn(chromium, ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', `--user-data-dir=${userData}`,
  `--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`, 'about:blank'],
{ env, stdio: 'ignore', detached: true });
// On every way out, the browser's whole process group goes (its crash handlers, which
// detach, end with it); a failed run leaves no browser behind.
process.on('exit', () => {
  try {
    process.kill(-browser.pid, 'SIGKILL');
  } catch {}
});

function registeredHost() {
  try {
    return JSON.parse(readFileSync(join(config, 'bridge-registry.json'), 'utf8')).entries.find((e) => e.deviceId === 'tarmel-test-extension');
  } catch {
    return undefined;
  }
}
let host;
for (const deadline = Date.now() + 60000; !(host = registeredHost()); ) {
  if (Date.now() > deadline) throw new Error('the browser started no bridge host within 60 s');
  await new Promise((r) => setTimeout(r, 50));
}
const ours = await McpSession.start(binDir, { config, home, tmp: home });

async function ourRead(size) {
  const url = pageUrl(size);
  const t0 = performance.now();
  const result = await ours.call('web_read_rendered_page', { url, browser: 'chromium' });
  const ms = performance.now() - t0;
  if (result.isError || textOf(result) !== texts.get(size)) throw new Error(`our read of ${url} failed: ${JSON.stringify(result).slice(0, 400)}`);
  const { timings } = result.structuredContent.stats;
  await ours.call('web_close_read_session', { sessionId: result.structuredContent.sessionId, browser: 'chromium' });
  return { ms, browserMs: timings.loadMs + timings.scriptMs, extensionMs: timings.repliedAt - timings.receivedAt, timings };
}

// ---------------------------------------------------------------- their side

const theirs = new Client({ name: 'tarmel-bench', version: '1.0.0' });
const theirTransport = new StdioClientTransport({
  command: process.execPath,
  args: [fileURLToPath(new URL('@playwright/mcp/cli.js', modules)), '--headless', '--isolated', '--no-sandbox',
    '--executable-path', chromium, '--output-dir', join(home, 'playwright')],
  stderr: 'ignore',
  cwd: home,
  env: { ...process.env, HOME: home },
});
await theirs.connect(theirTransport);

// The pinned version answers with a link to the snapshot it wrote (a YAML file under
// its output directory), which the agent reads next; the check reads it too.
async function theirRead(size) {
  const url = pageUrl(size);
  const t0 = performance.now();
  const result = await theirs.callTool({ name: 'browser_navigate', arguments: { url } }, undefined, { timeout: 120000 });
  const ms = performance.now() - t0;
  const text = result.content.map((c) => c.text ?? '').join('\n');
  const link = /\[Snapshot\]\(([^)]+)\)/.exec(text)?.[1];
  const snapshot = link ? readFileSync(resolve(home, link), 'utf8') : text;
  const firstWord = texts.get(size).split(/\s/)[0];
  if (result.isError || !snapshot.includes(firstWord)) throw new Error(`their read of ${url} failed: ${text.slice(0, 400)}`);
  return { ms, snapshotBytes: Buffer.byteLength(snapshot) };
}

// ---------------------------------------------------------------- the race

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const f = (x, d = 1) => x.toFixed(d);
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');

console.log(`real browser race: ${chromium}, ${rounds} rounds per size, node ${process.version}; load average ${load()}`);
const firstOurs = await ourRead(SIZES[0]);
const firstTheirs = await theirRead(SIZES[0]);
console.log(`first call (1 KiB): ours ${f(firstOurs.ms)} ms, Playwright MCP ${f(firstTheirs.ms)} ms (it launches its browser)`);

// The host's log events; a line it is still writing does not parse yet and is skipped.
const logLines = () => readFileSync(join(config, 'logs/bridge.log'), 'utf8').split('\n').flatMap((l) => {
  try {
    return [JSON.parse(l)];
  } catch {
    return [];
  }
});
const results = {};
for (const size of SIZES) {
  const r = (results[size] = { ours: [], theirs: [] });
  // Each side's first read of this size apart, as a warm-up of the page.
  await ourRead(size);
  await theirRead(size);
  for (let i = 0; i < rounds; ++i) {
    if (i % 2 === 0) {
      r.ours.push(await ourRead(size));
      r.theirs.push(await theirRead(size));
    } else {
      r.theirs.push(await theirRead(size));
      r.ours.push(await ourRead(size));
    }
  }
}

console.log('\nsize       ours median  Playwright median  ratio   ours min  theirs min');
for (const size of SIZES) {
  const o = results[size].ours.map((x) => x.ms);
  const t = results[size].theirs.map((x) => x.ms);
  const label = size >= 1 << 20 ? `${size >> 20} MiB` : `${size >> 10} KiB`;
  console.log(`${label.padEnd(9)}  ${f(median(o)).padStart(8)} ms  ${f(median(t)).padStart(12)} ms  ${f(median(o) / median(t), 2).padStart(5)}x  ${f(Math.min(...o)).padStart(6)} ms  ${f(Math.min(...t)).padStart(7)} ms`);
}

// Our chain at 1 KiB: the call less what the browser spent on the page.
const small = results[SIZES[0]].ours;
console.log(`\nour read at 1 KiB: median ${f(median(small.map((x) => x.ms)))} ms, of which the browser's navigation and page script ${f(median(small.map((x) => x.browserMs)))} ms`);
console.log(`  our chain's own share (the call less navigation and page script): median ${f(median(small.map((x) => x.ms - x.browserMs)), 2)} ms, min ${f(Math.min(...small.map((x) => x.ms - x.browserMs)), 2)} ms`);
console.log(`  the extension's own work beside them: median ${f(median(small.map((x) => x.extensionMs - x.browserMs)), 2)} ms`);
// The hops, from the host's log (whole milliseconds) and the extension's clock.
const log = logLines();
const hops = { toExtension: [], fromExtension: [], inHost: [] };
for (const x of small) {
  const { receivedAt, repliedAt } = x.timings;
  const sent = log.filter((l) => l.event === 'browser_command.sent' && l.command === 'readPage' && l.ts <= receivedAt + 1).at(-1);
  const back = sent && log.find((l) => l.event === 'browser_command.result_received' && l.requestId === sent.requestId);
  const received = sent && log.filter((l) => l.event === 'local_request.received' && l.ts <= sent.ts).at(-1);
  const answered = back && log.find((l) => l.event === 'local_response.sent' && l.ts >= back.ts);
  if (!sent || !back || !received || !answered) continue;
  hops.toExtension.push(receivedAt - sent.ts);
  hops.fromExtension.push(back.ts - repliedAt);
  hops.inHost.push(sent.ts - received.ts + (answered.ts - back.ts));
}
console.log(`  hops (medians, from the host's log in whole ms): host to extension ${f(median(hops.toExtension), 2)} ms, extension to host ${f(median(hops.fromExtension), 2)} ms, inside the host ${f(median(hops.inHost), 2)} ms`);

// Memory at the end, each side with everything it read still in its processes' peaks.
const oursMemory = memoryOf([ours.transport.pid, host.pid]);
const theirNode = memoryOf([theirTransport.pid]);
const theirBrowser = memoryOf(tree(theirTransport.pid).slice(1));
const mib = (k) => f(k / 1024);
console.log('\nmemory (MiB)                          RSS     PSS   peak RSS  processes');
console.log(`ours: MCP server + host            ${mib(oursMemory.rss).padStart(6)}  ${mib(oursMemory.pss).padStart(6)}  ${mib(oursMemory.hwm).padStart(8)}  ${oursMemory.processes}`);
console.log(`Playwright MCP: node               ${mib(theirNode.rss).padStart(6)}  ${mib(theirNode.pss).padStart(6)}  ${mib(theirNode.hwm).padStart(8)}  1`);
console.log(`Playwright MCP: node + its browser ${mib(theirNode.rss + theirBrowser.rss).padStart(6)}  ${mib(theirNode.pss + theirBrowser.pss).padStart(6)}  ${'-'.padStart(8)}  ${1 + theirBrowser.processes}`);
console.log(`ours against theirs: ${f(oursMemory.pss / (theirNode.pss + theirBrowser.pss), 4)} of its PSS, ${f(oursMemory.rss / (theirNode.rss + theirBrowser.rss), 4)} of its RSS`);
console.log(`load average at the end ${load()}`);

await theirs.close();
await ours.close();
process.kill(browser.pid, 'SIGTERM');
await new Promise((r) => setTimeout(r, 2000));
server.close();
rmSync(home, { recursive: true, force: true });
process.exit(0);

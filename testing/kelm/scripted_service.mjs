// The community service's MCP endpoint as the MCP TypeScript SDK serves it (Streamable
// HTTP, stateless), with every tool answered by the test that started it.
//
//   node scripted_service.mjs CERT_FILE KEY_FILE TOKEN
//
// Listens on 127.0.0.1 at /topic/mcp over HTTPS (route the service's host name there
// through the CONNECT proxy) and prints "port N". Requests without "Authorization:
// Bearer TOKEN" get a 401. Each tools/list and tools/call is handed to the test as one
// line on standard output:
//   list ID
//   call ID {"name":...,"arguments":...}
// and the test answers on standard input with one line:
//   result ID JSON     the request's result (for a call: content, structuredContent, isError)
//   error ID JSON      a JSON-RPC error {"code":...,"message":...}
// Ends when standard input closes.

import https from 'node:https';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { CallToolRequestSchema, ListToolsRequestSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

import { answerStateless, parseBody, readBody } from './mcp_http.mjs';

const [certFile, keyFile, token] = process.argv.slice(2);
if (!certFile || !keyFile || !token) {
  process.stderr.write('usage: node service.mjs CERT_FILE KEY_FILE TOKEN\n');
  process.exit(2);
}

let nextId = 1;
const pending = new Map();

// Asks the test and waits for its answer.
function ask(line) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    process.stdout.write(`${line.replace('ID', String(id))}\n`);
  });
}

function mcpServer() {
  const server = new Server({ name: 'kelm-scripted-service', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ask('list ID'));
  server.setRequestHandler(CallToolRequestSchema, async (request) =>
    ask(`call ID ${JSON.stringify({ name: request.params.name, arguments: request.params.arguments ?? {} })}`));
  return server;
}

async function handle(req, res) {
  if (req.url !== '/topic/mcp') {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
    return;
  }
  if (req.headers.authorization !== `Bearer ${token}`) {
    res.writeHead(401, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ msg: 'invalid or expired access token' }));
    return;
  }
  await answerStateless(mcpServer(), req, res, parseBody(await readBody(req)), false);
}

const httpsServer = https.createServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) }, (req, res) => {
  handle(req, res).catch((e) => {
    if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' });
    res.end(String(e));
  });
});
httpsServer.listen(0, '127.0.0.1', () => process.stdout.write(`port ${httpsServer.address().port}\n`));

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const m = /^(result|error) (\d+) (.*)$/.exec(line);
  if (!m) return;
  const waiter = pending.get(Number(m[2]));
  if (!waiter) return;
  pending.delete(Number(m[2]));
  const value = JSON.parse(m[3]);
  if (m[1] === 'result') waiter.resolve(value);
  else waiter.reject(new McpError(value.code, value.message, value.data));
});
lines.on('close', () => {
  httpsServer.close();
  process.exit(0);
});

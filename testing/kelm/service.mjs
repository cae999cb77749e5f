// The community service as kelm-cli meets it, made of real peers on one loopback HTTPS
// server: oidc-provider with the device flow under /oauth, and the MCP TypeScript SDK's
// Streamable HTTP server in stateless mode at /topic/mcp, whose tools accept only the
// access tokens the provider issued.
//
//   node service.mjs CERT_FILE KEY_FILE CA_FILE
//
// Prints "port N" once it listens on 127.0.0.1 (route the service's host name there
// through the CONNECT proxy). Then reads commands on standard input, one per line, and
// answers each with one line:
//   approve URL LOGIN   a user opens the verification link in a browser, confirms the
//                       code, signs in as LOGIN and consents  -> "approved"
//   deny URL            the same user presses Abort on the confirm page  -> "denied"
//   mode json|sse       how the MCP endpoint answers from now on  -> "mode json|sse"
//   requests            what the MCP endpoint was sent  -> "requests [JSON]"
//   oauth-requests      the form posts to the device and token endpoints  -> "oauth-requests [JSON]"
// A command that fails answers "error " and the reason. Ends when standard input closes.

import https from 'node:https';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

import Provider from 'oidc-provider';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

import { answerStateless, parseBody, readBody } from './mcp_http.mjs';

// Standard output carries the command answers only; the provider's notices go aside.
for (const name of ['log', 'info', 'warn', 'debug']) console[name] = (...a) => process.stderr.write(`${a.join(' ')}\n`);

const [certFile, keyFile, caFile] = process.argv.slice(2);
if (!certFile || !keyFile || !caFile) {
  process.stderr.write('usage: node service.mjs CERT_FILE KEY_FILE CA_FILE\n');
  process.exit(2);
}
const cert = readFileSync(certFile);
const key = readFileSync(keyFile);
const ca = readFileSync(caFile);  // what the user's browser trusts

const HOST = 'kelm.tarmel.ai';
const ISSUER = `https://${HOST}/oauth`;
const DEVICE_GRANT = 'urn:ietf:params:oauth:grant-type:device_code';

// The service's accounts by sign-in name: a numeric id that must stay exact, and a text one.
const ACCOUNTS = {
  alice: { user_id: 158148418242, name: 'Alice' },
  bob: { user_id: 'u-bob', name: 'Bob <&>' },
};

// ---- OAuth: in-memory storage; every client id of the form kelm-cli-<device id> is a
// public client allowed the device grant, as the service treats installations.

const stores = new Map();
class MemoryAdapter {
  constructor(name) {
    this.name = name;
    if (!stores.has(name)) stores.set(name, new Map());
    this.store = stores.get(name);
  }
  async upsert(id, payload) { this.store.set(id, payload); }
  async find(id) {
    if (this.name === 'Client' && /^kelm-cli-[0-9a-f-]{36}$/.test(id)) {
      return {
        client_id: id,
        grant_types: [DEVICE_GRANT],
        response_types: [],
        redirect_uris: [],
        token_endpoint_auth_method: 'none',
      };
    }
    return this.store.get(id);
  }
  async findByUserCode(userCode) {
    for (const p of this.store.values()) if (p.userCode === userCode) return p;
    return undefined;
  }
  async findByUid(uid) {
    for (const p of this.store.values()) if (p.uid === uid) return p;
    return undefined;
  }
  async consume(id) {
    const p = this.store.get(id);
    if (p) p.consumed = Math.floor(Date.now() / 1000);
  }
  async destroy(id) { this.store.delete(id); }
  async revokeByGrantId(grantId) {
    for (const [id, p] of this.store) if (p.grantId === grantId) this.store.delete(id);
  }
}

const provider = new Provider(ISSUER, {
  adapter: MemoryAdapter,
  clients: [],
  cookies: { keys: ['kelm-test-cookie-key'] },
  features: { deviceFlow: { enabled: true }, devInteractions: { enabled: true } },
  routes: { device_authorization: '/device_authorization', token: '/token', code_verification: '/device' },
  findAccount: async (ctx, sub) => ({ accountId: sub, claims: async () => ({ sub }) }),
  ttl: { DeviceCode: 600, AccessToken: 3600, Grant: 3600, Interaction: 600, Session: 3600 },
});
// The provider names no polling interval (RFC 8628 then means 5 seconds); the service
// names one, and a short one keeps the tests quick.
provider.use(async (ctx, next) => {
  await next();
  if (ctx.path === '/device_authorization' && ctx.status === 200 && ctx.body && typeof ctx.body === 'object') {
    ctx.body = { ...ctx.body, interval: 1 };
  }
});
if (process.env.KELM_TEST_TRACE) {
  for (const ev of ['authorization.error', 'device_authorization.error', 'grant.error', 'server_error', 'code_verification.error', 'interaction.started', 'interaction.ended'])
    provider.on(ev, (ctx, err) => process.stderr.write(`event ${ev} ${err?.message ?? ''} ${err?.error_description ?? ''} ${JSON.stringify(err?.error_detail ?? '')}\n`));
}
const oauth = provider.callback();

// ---- MCP: one stateless server and transport per request.

let mode = 'json';
const seen = [];
const oauthSeen = [];

const TOOLS = [
  { name: 'get_self_info', description: 'Who the token belongs to', inputSchema: { type: 'object', properties: {} } },
  {
    name: 'search_topics',
    description: 'Search topics <in> a group & more',
    inputSchema: {
      type: 'object',
      properties: { query: { type: 'string' }, group_id: { type: 'string' }, limit: { type: 'number' } },
      required: ['group_id', 'query'],
    },
  },
];

function mcpServer(account, streaming) {
  const server = new Server({ name: 'kelm-test-service', version: '1.0.0' }, { capabilities: { tools: {}, logging: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: TOOLS }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    if (streaming) {
      // Before the reply, as a long call reports itself.
      await extra.sendNotification({
        method: 'notifications/progress',
        params: { progressToken: `call-${request.params.name}`, progress: 1, total: 2 },
      });
      await extra.sendNotification({ method: 'notifications/message', params: { level: 'info', data: 'working' } });
    }
    const args = request.params.arguments ?? {};
    switch (request.params.name) {
      case 'get_self_info':
        return { content: [{ type: 'text', text: JSON.stringify({ user: account }) }] };
      case 'search_topics':
        if (!args.group_id) return { content: [{ type: 'text', text: JSON.stringify({ error: 'group_id is required' }) }], isError: true };
        return {
          content: [{ type: 'text', text: 'found 1' }],
          structuredContent: { topics: [{ topic_id: 9007199254740991, title: `about ${args.query}` }], echo: args },
        };
      default:
        return { content: [{ type: 'text', text: `unknown tool ${request.params.name}` }], isError: true };
    }
  });
  return server;
}

// The bytes kelm-cli must send: compact, keys in byte order, <, > and & escaped.
function canonical(value) {
  const walk = (v) => {
    if (Array.isArray(v)) return `[${v.map(walk).join(',')}]`;
    if (v && typeof v === 'object') {
      const keys = Object.keys(v).sort((a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b))));
      return `{${keys.map((k) => `${walk(k)}:${walk(v[k])}`).join(',')}}`;
    }
    return JSON.stringify(v).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026');
  };
  return walk(value);
}

async function handleMcp(req, res) {
  const raw = await readBody(req);
  const parsed = parseBody(raw);
  const entry = {
    method: req.method,
    headers: req.headers,
    body: raw.toString('utf8'),
    canonical: parsed !== undefined && canonical(parsed) === raw.toString('utf8'),
    mode,
    reply: '',
  };
  seen.push(entry);
  // What went back, as sent: the content type and the body.
  for (const name of ['write', 'end']) {
    const original = res[name].bind(res);
    res[name] = (chunk, ...rest) => {
      if (chunk && typeof chunk !== 'function') entry.reply += Buffer.from(chunk).toString('utf8');
      return original(chunk, ...rest);
    };
  }
  const writeHead = res.writeHead.bind(res);
  res.writeHead = (status, ...a) => {
    const headers = a.find((x) => x && typeof x === 'object');
    const pairs = Array.isArray(headers) ? headers.flat() : Object.entries(headers ?? {}).flat();
    for (let i = 0; i + 1 < pairs.length; i += 2)
      if (String(pairs[i]).toLowerCase() === 'content-type') entry.replyType = String(pairs[i + 1]);
    return writeHead(status, ...a);
  };
  const auth = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  const token = auth ? await provider.AccessToken.find(auth[1]) : undefined;
  const account = token && ACCOUNTS[token.accountId];
  if (!account) {
    res.writeHead(401, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ msg: 'invalid or expired access token' }));
    return;
  }
  const streaming = mode === 'sse';
  await answerStateless(mcpServer(account, streaming), req, res, parsed, streaming);
}

const httpsServer = https.createServer({ cert, key }, (req, res) => {
  if (req.url === '/oauth' || req.url.startsWith('/oauth/') || req.url.startsWith('/oauth?')) {
    // Mounted under /oauth: the provider sees its own paths and builds links with the prefix.
    req.originalUrl = req.url;
    req.url = req.url.slice('/oauth'.length) || '/';
    if (req.method !== 'POST') {
      oauth(req, res);
      return;
    }
    readBody(req).then((raw) => {
      const path = req.url.split('?')[0];
      if (path === '/device_authorization' || path === '/token')
        oauthSeen.push({ path: `/oauth${path}`, headers: req.headers, body: raw.toString('utf8') });
      const form = new URLSearchParams(raw.toString('utf8'));
      // The service grants an installation its one scope without being asked for it.
      if (path === '/device_authorization' && !form.has('scope')) form.set('scope', 'openid');
      req.body = form.toString();  // read already: the provider takes it from here
      oauth(req, res);
    }, () => res.destroy());
    return;
  }
  if (req.url === '/topic/mcp') {
    handleMcp(req, res).catch((e) => {
      if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(String(e));
    });
    return;
  }
  res.writeHead(404, { 'Content-Type': 'text/plain' });
  res.end('not found');
});

// ---- a user with a browser: cookies, redirects, forms.

function decodeEntities(s) {
  return s.replace(/&(amp|quot|lt|gt|#39|#x27|#x2F);/g, (m, e) => ({
    amp: '&', quot: '"', lt: '<', gt: '>', '#39': "'", '#x27': "'", '#x2F': '/',
  })[e]);
}

function attr(tag, name) {
  const m = new RegExp(`\\s${name}="([^"]*)"`).exec(tag);
  return m ? decodeEntities(m[1]) : undefined;
}

// The first form of a page: where it goes and its named fields.
function firstForm(html) {
  const m = /<form\b[^>]*>([\s\S]*?)<\/form>/.exec(html);
  if (!m) return undefined;
  const tag = /<form\b[^>]*>/.exec(m[0])[0];
  const fields = {};
  for (const input of m[1].matchAll(/<input\b[^>]*>/g)) {
    const name = attr(input[0], 'name');
    if (name) fields[name] = attr(input[0], 'value') ?? '';
  }
  return { action: attr(tag, 'action'), method: (attr(tag, 'method') ?? 'get').toUpperCase(), fields };
}

class Browser {
  constructor() { this.cookies = new Map(); }

  request(method, url, form) {
    const u = new URL(url, `https://${HOST}/`);
    const body = form ? new URLSearchParams(form).toString() : undefined;
    const headers = { Host: HOST, Accept: 'text/html' };
    if (this.cookies.size) headers.Cookie = [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; ');
    if (body !== undefined) {
      headers['Content-Type'] = 'application/x-www-form-urlencoded';
      headers['Content-Length'] = Buffer.byteLength(body);
    }
    return new Promise((resolve, reject) => {
      const req = https.request({
        host: '127.0.0.1', port: httpsServer.address().port, servername: HOST, ca, method, path: u.pathname + u.search, headers,
      }, (res) => {
        for (const c of res.headers['set-cookie'] ?? []) {
          const [pair] = c.split(';');
          const eq = pair.indexOf('=');
          const name = pair.slice(0, eq).trim();
          const value = pair.slice(eq + 1).trim();
          if (/expires=Thu, 01 Jan 1970/i.test(c) || value === '') this.cookies.delete(name); else this.cookies.set(name, value);
        }
        const chunks = [];
        res.on('data', (d) => chunks.push(d));
        res.on('end', () => resolve({ status: res.statusCode, location: res.headers.location, url: u.href, html: Buffer.concat(chunks).toString('utf8') }));
      });
      req.on('error', reject);
      if (body !== undefined) req.write(body);
      req.end();
    });
  }

  // Opens the link and goes through the pages: `choose(page, form)` fills the form of
  // each page and says what to send, or returns null to stop there.
  async visit(url, choose) {
    let page = await this.request('GET', url);
    for (let step = 0; step < 20; step += 1) {
      if (page.status >= 300 && page.status < 400 && page.location) {
        page = await this.request('GET', new URL(page.location, page.url).href);
        continue;
      }
      if (page.status !== 200) throw new Error(`HTTP ${page.status} at ${page.url}: ${page.html.slice(0, 300)}`);
      const form = firstForm(page.html);
      if (!form) return page;
      const fields = choose(page, form);
      if (process.env.KELM_TEST_TRACE) process.stderr.write(`page ${page.url} ${page.html.replace(/<style[\s\S]*?<\/style>/g,'').replace(/\s+/g,' ').slice(0, 1500)} form ${JSON.stringify(form)} -> ${JSON.stringify(fields)}\n`);
      if (!fields) return page;
      const target = new URL(form.action ?? page.url, page.url).href;
      page = await this.request(form.method, target, form.method === 'POST' ? fields : undefined);
    }
    throw new Error('too many pages');
  }
}

async function approve(url, login) {
  const page = await new Browser().visit(url, (p, form) => {
    if ('login' in form.fields) return { ...form.fields, login, password: 'any' };
    return form.fields;  // the code's form posts itself; confirm and consent are a button each
  });
  if (!/Sign-in Success|success/i.test(page.html)) throw new Error(`no success page: ${page.html.slice(0, 300)}`);
}

async function deny(url) {
  let aborted = false;
  const page = await new Browser().visit(url, (p, form) => {
    if (aborted) return null;  // the page that says the sign-in was interrupted
    if ('confirm' in form.fields) {
      aborted = true;
      const { confirm, ...rest } = form.fields;
      return { ...rest, abort: 'yes' };  // the Abort button of the confirm page
    }
    return form.fields;
  });
  if (!/interrupted|aborted/i.test(page.html)) throw new Error(`no abort page: ${page.html.slice(0, 300)}`);
}

// ---- commands

httpsServer.listen(0, '127.0.0.1', () => {
  process.stdout.write(`port ${httpsServer.address().port}\n`);
});

const lines = createInterface({ input: process.stdin });
lines.on('line', async (line) => {
  const [command, ...args] = line.trim().split(/\s+/);
  try {
    switch (command) {
      case 'approve':
        await approve(args[0], args[1] ?? 'alice');
        process.stdout.write('approved\n');
        break;
      case 'deny':
        await deny(args[0]);
        process.stdout.write('denied\n');
        break;
      case 'mode':
        mode = args[0] === 'sse' ? 'sse' : 'json';
        process.stdout.write(`mode ${mode}\n`);
        break;
      case 'oauth-requests':
        process.stdout.write(`oauth-requests ${JSON.stringify(oauthSeen)}\n`);
        break;
      case 'requests':
        process.stdout.write(`requests ${JSON.stringify(seen)}\n`);
        break;
      default:
        process.stdout.write(`error unknown command ${command}\n`);
    }
  } catch (e) {
    process.stdout.write(`error ${String(e?.stack ?? e).replace(/\n/g, ' | ')}\n`);
  }
});
lines.on('close', () => {
  httpsServer.close();
  process.exit(0);
});

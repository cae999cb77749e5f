// Test support for driving tarmel-mcp-server through the MCP SDK client against a real
// bridge host under the scripted extension (testing/scripted_extension/README.md).
//
//   const dirs = makeDirs();
//   const ext = await ScriptedExtension.start(binDir, dirs, { device: 'dev-1', version: '1.2.3' });
//   const mcp = await McpSession.start(binDir, dirs);
//   await ext.script('once readPage data {"text":"hi"}');
//   const result = await mcp.call('web_read_rendered_page', { url: 'https://example.test/' });
//   const command = await ext.nextCommand();

import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const LINE_WAIT_MS = 10000;

// Short paths under /tmp keep socket paths short.
export function makeDirs() {
  const root = mkdtempSync('/tmp/tm-');
  const dirs = { root, config: join(root, 'c'), home: join(root, 'h'), tmp: join(root, 't') };
  for (const d of [dirs.config, dirs.home, dirs.tmp]) mkdirSync(d, { mode: 0o700 });
  return dirs;
}

export function removeDirs(dirs) {
  rmSync(dirs.root, { recursive: true, force: true });
}

export function registryPath(dirs) {
  return join(dirs.config, 'bridge-registry.json');
}

export function readRegistry(dirs) {
  return JSON.parse(readFileSync(registryPath(dirs), 'utf8'));
}

// Replaces the registry's entries (the live hosts do not rewrite it until they exit).
export function writeRegistry(dirs, entries) {
  writeFileSync(registryPath(dirs), JSON.stringify({ version: 1, entries }, null, 2), { mode: 0o600 });
}

// A registry entry as a host writes it.
export function entry({ deviceId, socketPath, authToken = 'f'.repeat(64), extensionVersion = '1.2.3', browser = 'chrome', pid = 1 }) {
  const e = { deviceId, socketPath, protocolVersion: 2, extensionVersion, platform: 'macos', pid, createdAt: 1, updatedAt: 1, authToken };
  if (browser !== undefined) e.browser = browser;
  return e;
}

// A bridge host driven by build/bin/scripted_extension. Every reported line is kept;
// waits take lines by prefix, each line once.
export class ScriptedExtension {
  static async start(binDir, dirs, { device = 'dev-1', version = '1.2.3', browser = 'chrome', quietFrames = false } = {}) {
    const ext = new ScriptedExtension(binDir, dirs, quietFrames);
    ext.send(`ready ${device} ${version} ${browser}`);
    const registered = await ext.waitFor('registered');
    const [token, socket] = registered.split(' ');
    ext.token = token;
    ext.socket = socket;
    ext.device = device;
    ext.version = version;
    return ext;
  }

  constructor(binDir, dirs, quietFrames = false) {
    this.lines = [];
    this.taken = new Map();
    this.waiters = [];
    this.settles = 0;
    const args = ['--config-dir', dirs.config, '--home', dirs.home];
    if (quietFrames) args.push('--quiet-frames');
    this.child = spawn(join(binDir, 'scripted_extension'), args, {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.lines.push(line);
      for (const w of [...this.waiters]) w();
    });
  }

  send(line) {
    this.child.stdin.write(`${line}\n`);
  }

  // Sends script lines and waits until the extension has taken them: its control input
  // and the host's frames are two streams, so a command sent right after could
  // otherwise reach it first. The pong of a ping sent behind the lines proves they are in.
  async script(...lines) {
    const id = `settle-${++this.settles}`;
    for (const line of lines) this.send(line);
    this.send(`ping ${id}`);
    await new Promise((resolve, reject) => {
      const seen = () => this.lines.some((l) => l.startsWith('frame ') && l.includes('"pong"') && JSON.parse(l.slice(6)).requestId === id);
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== look);
        reject(new Error(`no pong for ${id} within ${LINE_WAIT_MS} ms; lines:\n${this.lines.join('\n')}`));
      }, LINE_WAIT_MS);
      const look = () => {
        if (!seen()) return false;
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== look);
        resolve();
        return true;
      };
      if (!look()) this.waiters.push(look);
    });
  }

  // The text after `prefix ` of the next line with that prefix not taken before.
  waitFor(prefix, ms = LINE_WAIT_MS) {
    return new Promise((resolve, reject) => {
      const look = () => {
        let from = this.taken.get(prefix) ?? 0;
        for (let i = from; i < this.lines.length; ++i) {
          const line = this.lines[i];
          if (line === prefix || line.startsWith(`${prefix} `)) {
            this.taken.set(prefix, i + 1);
            cleanup();
            resolve(line.slice(prefix.length + 1));
            return true;
          }
          from = i + 1;
        }
        this.taken.set(prefix, from);
        return false;
      };
      const timer = setTimeout(() => {
        cleanup();
        reject(new Error(`no "${prefix}" line within ${ms} ms; lines:\n${this.lines.join('\n')}`));
      }, ms);
      const cleanup = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== look);
      };
      if (!look()) this.waiters.push(look);
    });
  }

  // The next command frame the host wrote: {command, params, requestId}.
  async nextCommand(ms) {
    for (;;) {
      const frame = JSON.parse(await this.waitFor('frame', ms));
      if (frame.type === 'command') return frame;
    }
  }

  // Every command frame so far.
  commands() {
    return this.lines
      .filter((l) => l.startsWith('frame '))
      .map((l) => JSON.parse(l.slice(6)))
      .filter((f) => f.type === 'command');
  }

  async stop() {
    this.child.stdin.end();
    await this.exited;
  }
}

// The server under the SDK client, with the test's configuration directory, home and
// temporary directory.
export class McpSession {
  static async start(binDir, dirs, env = {}) {
    const s = new McpSession();
    s.stderr = '';
    s.transport = new StdioClientTransport({
      command: join(binDir, 'tarmel-mcp-server'),
      args: [],
      env: { TARMEL_WEB_CONFIG_DIR: dirs.config, HOME: dirs.home, TMPDIR: dirs.tmp, TARMEL_BROWSER: '', ...env },
      stderr: 'pipe',
    });
    s.transport.stderr?.on('data', (chunk) => {
      s.stderr += chunk;
    });
    s.client = new Client({ name: 'tarmel-mcp-test', version: '1.0.0' });
    await s.client.connect(s.transport);
    return s;
  }

  // A tool result; a JSON-RPC error rejects with the SDK's McpError.
  call(name, args, options) {
    const params = args === undefined ? { name } : { name, arguments: args };
    return this.client.callTool(params, undefined, { timeout: 120000, ...options });
  }

  // The JSON-RPC error of a call that must fail: {code, message, data}.
  async error(name, args) {
    try {
      const result = await this.call(name, args);
      throw new Error(`expected a JSON-RPC error, got ${JSON.stringify(result)}`);
    } catch (e) {
      if (!(e instanceof McpError)) throw e;
      return { code: e.code, message: e.message.replace(/^MCP error -?\d+: /, ''), data: e.data };
    }
  }

  async close() {
    await this.client.close().catch(() => {});
  }
}

// The tool result's one text.
export function textOf(result) {
  if (result.content.length !== 1 || result.content[0].type !== 'text') throw new Error(`content: ${JSON.stringify(result.content)}`);
  return result.content[0].text;
}

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

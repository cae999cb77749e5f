// The official MCP TypeScript SDK client against tarmel-mcp-server over stdio:
// initialize, list the tools, check every input schema and the catalogue, and get a
// call with bad arguments back as -32602 with its exact message.
//
//   node testing/mcp/sdk_client.mjs SERVER GOLDEN_TOOLS_LIST_JSON
//
// Prints "N passed, N failed" and exits 1 on any failure.

import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import Ajv from 'ajv';

import { check, finish } from './tap.mjs';

const [server, goldenPath] = process.argv.slice(2);
if (!server || !goldenPath) {
  console.error('usage: sdk_client.mjs SERVER GOLDEN_TOOLS_LIST_JSON');
  process.exit(2);
}
const golden = JSON.parse(readFileSync(goldenPath, 'utf8'));
const configDir = mkdtempSync(join(tmpdir(), 'mcp-sdk-'));

const transport = new StdioClientTransport({
  command: server,
  args: [],
  env: { TARMEL_WEB_CONFIG_DIR: configDir },
  stderr: 'pipe',
});
let stderr = '';
transport.stderr?.on('data', (chunk) => {
  stderr += chunk;
});
const client = new Client({ name: 'tarmel-sdk-test', version: '1.0.0' });

try {
  await check('connects and initializes', async () => {
    await client.connect(transport);
    assert.deepEqual(client.getServerVersion(), { name: 'tarmel_ai_online', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  });

  await check('answers ping with an empty result', async () => {
    assert.deepEqual(await client.ping(), {});
  });

  let tools = [];
  await check('lists the eighteen tools as in the golden file', async () => {
    const result = await client.listTools();
    tools = result.tools;
    assert.equal(tools.length, 18);
    assert.equal(result.nextCursor, undefined);
    assert.deepEqual(tools, golden.tools);
  });

  await check('every input schema is valid JSON Schema', async () => {
    assert.equal(tools.length, 18);
    const ajv = new Ajv({ strict: true, allErrors: true });
    for (const tool of tools) {
      assert.ok(ajv.validateSchema(tool.inputSchema), `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
      ajv.compile(tool.inputSchema);
    }
  });

  await check('the schemas accept what the tools read', async () => {
    const ajv = new Ajv({ strict: true });
    const byName = Object.fromEntries(tools.map((t) => [t.name, ajv.compile(t.inputSchema)]));
    assert.ok(byName.web_read_rendered_page({ url: 'https://example.com', screens: 2, windowMode: 'background' }));
    assert.ok(!byName.web_read_rendered_page({ screens: 2 }));
    assert.ok(byName.web_perform_browser_action({ sessionId: 's', actionId: 'a', action: { kind: 'fill', text: 'x' } }));
    assert.ok(!byName.web_perform_browser_action({ sessionId: 's', actionId: 'a', action: { kind: 'tap' } }));
    assert.ok(byName.web_run_batch({ steps: [{ type: 'read', params: { url: 'u' } }] }));
  });

  await check('a call with bad arguments is -32602 with the exact message', async () => {
    await assert.rejects(
      client.callTool({ name: 'web_read_rendered_page', arguments: { url: 5, browser: 7 } }),
      (e) => {
        assert.ok(e instanceof McpError, String(e));
        assert.equal(e.code, -32602);
        assert.equal(e.message, 'MCP error -32602: invalid arguments: invalid type: integer `7`, expected a string');
        assert.deepEqual(e.data, {
          code: 'INVALID_PARAMS',
          nextAction: 'Fix the tool arguments according to the tool input schema.',
        });
        return true;
      },
    );
  });

  await check('an unknown tool is -32602 TOOL_NOT_FOUND', async () => {
    await assert.rejects(client.callTool({ name: 'web_nope', arguments: {} }), (e) => {
      assert.equal(e.code, -32602);
      assert.equal(e.message, 'MCP error -32602: unknown Tarmel MCP tool: web_nope');
      assert.equal(e.data.code, 'TOOL_NOT_FOUND');
      return true;
    });
  });

  await check('the server stays up and quiet on standard error', async () => {
    const again = await client.listTools();
    assert.equal(again.tools.length, 18);
    assert.equal(stderr, '');
  });
} finally {
  await client.close().catch(() => {});
  rmSync(configDir, { recursive: true, force: true });
}

finish();

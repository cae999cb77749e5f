// Large pages through the official MCP SDK client at its default settings, against the
// real bridge host under the scripted extension: a result too long for the client's
// line limit comes back as a payload error, and the session goes on.
//
//   node testing/mcp/large_pages.mjs BIN_DIR   (bridge_tools.mjs runs it too)

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { makeDirs, McpSession, removeDirs, ScriptedExtension, textOf, UUID } from './harness.mjs';

const binDir = process.argv[2];
if (!binDir) {
  console.error('usage: large_pages.mjs BIN_DIR');
  process.exit(2);
}

const MAX_LINE = 8388608;

describe('large pages', () => {
  let dirs;
  let ext;
  let mcp;
  before(async () => {
    dirs = makeDirs();
    ext = await ScriptedExtension.start(binDir, dirs, { device: 'big-1', version: '1.2.3' });
    mcp = await McpSession.start(binDir, dirs);
  });
  after(async () => {
    await mcp?.close();
    await ext?.stop();
    removeDirs(dirs);
  });

  test('a page just under the line limit arrives whole', async () => {
    const bytes = 7 << 20;
    await ext.script(`once readPage data-bytes ${bytes}`);
    const result = await mcp.call('web_read_rendered_page', { url: 'https://example.test/' });
    assert.equal(result.isError, false);
    const text = textOf(result);
    assert.equal(text.length, bytes);
    assert.match(text, /^x+$/);
  });

  test('a 32 MiB page is a payload error, and the next call works', async () => {
    await ext.script('once readPage data-bytes 33554432');
    const result = await mcp.call('web_read_rendered_page', { url: 'https://example.test/', idempotencyKey: 'big-read' });
    assert.equal(result.isError, true);
    const { error, nextAction, operationId } = result.structuredContent;
    assert.equal(error.code, 'PAYLOAD_TOO_LARGE');
    assert.equal(error.max, MAX_LINE);
    assert.ok(error.actual > 33554432, `actual ${error.actual}`);
    assert.equal(nextAction, "Reduce screens, image limits, or batch size; a native messaging payload exceeded Chrome's 1 MiB frame cap.");
    assert.equal(operationId, 'big-read');
    assert.equal(textOf(result), `Tarmel bridge error: payload too large: ${error.actual} bytes exceeds ${MAX_LINE} byte cap`);

    await ext.script('once readPage data {"text":"small page"}');
    const next = await mcp.call('web_read_rendered_page', { url: 'https://example.test/' });
    assert.equal(next.isError, false);
    assert.equal(textOf(next), 'small page');
    assert.match(next.structuredContent.operationId, UUID);
  });
});

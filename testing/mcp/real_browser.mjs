// The official MCP SDK client against tarmel-mcp-server, whose bridge host a real
// Chromium started for the test extension (cli/chromium_read_test.cpp starts the
// browser and the page server, then runs this): a page read through
// web_read_rendered_page, a screenshot of its session through web_capture_screenshot,
// then web_close_read_session, after which the page's tab is gone.
//
//   node testing/mcp/real_browser.mjs BIN_DIR HOME PAGE_URL EXPECTED_TEXT_FILE OUTPUT_DIR
//
// HOME holds the host's configuration directory (.tarmel-web). Prints "N passed,
// N failed" and exits 1 on any failure.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { McpSession, textOf } from './harness.mjs';
import { check, finish } from './tap.mjs';

const [binDir, home, pageUrl, expectedFile, outputDir] = process.argv.slice(2);
if (!outputDir) {
  console.error('usage: real_browser.mjs BIN_DIR HOME PAGE_URL EXPECTED_TEXT_FILE OUTPUT_DIR');
  process.exit(2);
}
const expected = readFileSync(expectedFile, 'utf8');

// The width and height in a PNG's header.
function pngSize(bytes) {
  assert.equal(bytes.subarray(0, 8).toString('latin1'), '\x89PNG\r\n\x1a\n');
  assert.equal(bytes.subarray(12, 16).toString('latin1'), 'IHDR');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

const mcp = await McpSession.start(binDir, { config: join(home, '.tarmel-web'), home, tmp: '/tmp' });
let sessionId;
try {
  await check('web_read_rendered_page gives the page text', async () => {
    const result = await mcp.call('web_read_rendered_page', { url: pageUrl, browser: 'chromium' });
    assert.equal(result.isError, false, JSON.stringify(result));
    assert.equal(textOf(result), expected);
    assert.equal(result.structuredContent.canContinue, false);
    assert.equal(typeof result.structuredContent.sessionId, 'string');
    sessionId = result.structuredContent.sessionId;
  });

  await check('web_capture_screenshot of the session writes a PNG', async () => {
    assert.ok(sessionId, 'no session from the read');
    const result = await mcp.call('web_capture_screenshot', { sessionId, outputDir, browser: 'chromium' });
    assert.equal(result.isError, false, JSON.stringify(result));
    const [shot] = result.structuredContent.screenshots;
    const files = readdirSync(outputDir).filter((f) => f.endsWith('.png'));
    assert.equal(files.length, 1, files.join(', '));
    const size = pngSize(readFileSync(join(outputDir, files[0])));
    assert.deepEqual(size, { width: shot.width, height: shot.height });
    assert.ok(size.width > 0 && size.height > 0);
  });

  // Earlier reads of the page may have left tabs on it: one fewer is what counts.
  const tabsOnPage = async () => {
    const tabs = await mcp.call('web_list_tabs', { browser: 'chromium' });
    assert.equal(tabs.isError, false, JSON.stringify(tabs));
    return tabs.structuredContent.tabs.filter((t) => t.url === pageUrl).length;
  };
  await check('web_close_read_session closes the tab', async () => {
    assert.ok(sessionId, 'no session from the read');
    const open = await tabsOnPage();
    const result = await mcp.call('web_close_read_session', { sessionId, browser: 'chromium' });
    assert.equal(result.isError, false, JSON.stringify(result));
    assert.equal(result.structuredContent.closed, true);
    assert.equal(await tabsOnPage(), open - 1);
  });
} finally {
  await mcp.close();
}

finish();

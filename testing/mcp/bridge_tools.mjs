// Every browser tool of tarmel-mcp-server through the official MCP SDK client, against
// the real bridge host under the scripted extension: what reaches the extension, the
// shaped results (compact and full), the limits, the routing over live, dead and
// unauthenticated entries, the version gate, picture files and their manifests, and
// the operation metadata of every result.
//
//   node testing/mcp/bridge_tools.mjs BIN_DIR

import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, realpathSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { entry, makeDirs, McpSession, readRegistry, removeDirs, ScriptedExtension, textOf, UUID, writeRegistry } from './harness.mjs';

const binDir = process.argv[2];
if (!binDir) {
  console.error('usage: bridge_tools.mjs BIN_DIR');
  process.exit(2);
}

const FIX = 'Fix the tool arguments according to the tool input schema.';

// Sends `once COMMAND data|error JSON`, calls the tool, and gives the result with the
// command the extension received.
async function exchange(ext, mcp, { tool, args, command, reply }) {
  if (reply) await ext.script(`once ${command} ${reply}`);
  const result = await mcp.call(tool, args);
  const sent = await ext.nextCommand();
  assert.equal(sent.command, command, `${tool} sent ${sent.command}`);
  return { result, params: sent.params };
}

// The metadata every result gets, taken off so the rest can be compared whole.
function withoutMeta(structured, { dispatched = true, settled = true } = {}) {
  const { operationId, dispatched: d, settled: s, ...rest } = structured;
  assert.match(operationId, UUID);
  assert.equal(d, dispatched);
  assert.equal(s, settled);
  return rest;
}

describe('every tool through one bridge', () => {
  let dirs;
  let ext;
  let mcp;
  before(async () => {
    dirs = makeDirs();
    ext = await ScriptedExtension.start(binDir, dirs, { device: 'dev-1', version: '1.2.3' });
    mcp = await McpSession.start(binDir, dirs);
  });
  after(async () => {
    await mcp?.close();
    await ext?.stop();
    removeDirs(dirs);
  });

  test('read: limits, window options, the page text as text and a compact payload', async () => {
    const { result, params } = await exchange(ext, mcp, {
      tool: 'web_read_rendered_page',
      args: { url: 'https://example.test/', timeoutMs: 999999, windowMode: ' Foreground ', screens: 0 },
      command: 'readPage',
      reply: 'data {"text":"Hello page","sessionId":"s1","responseId":"r1","canContinue":true,"visualLayers":[1],"operationWindow":{"windowMode":"foreground","windowRole":"owned-tab"}}',
    });
    assert.deepEqual(params, {
      url: 'https://example.test/', screens: 1, timeoutMs: 120000, reuseTab: true, format: 'text',
      operation: { windowMode: 'foreground' },
    });
    assert.equal(result.isError, false);
    assert.equal(textOf(result), 'Hello page');
    assert.deepEqual(withoutMeta(result.structuredContent), {
      payloadPolicy: 'compact', format: 'text', sessionId: 's1', responseId: 'r1', canContinue: true,
      operationWindow: { windowMode: 'foreground', windowRole: 'owned-tab' },
      windowMode: 'foreground', windowRole: 'owned-tab',
    });
  });

  test('read: the idempotency key is the operation id and travels in the operation', async () => {
    const { result, params } = await exchange(ext, mcp, {
      tool: 'web_read_rendered_page',
      args: { url: 'u', reuseTab: false, format: 'json', idempotencyKey: ' k1 ', targetId: ' t9 ', surface: 'Borrowed' },
      command: 'readPage',
      reply: 'data {"text":"T","visualLayers":[1]}',
    });
    assert.deepEqual(params, {
      url: 'u', screens: 1, timeoutMs: 60000, reuseTab: false, format: 'json',
      operation: { targetId: 't9', windowMode: 'background', surface: 'borrowed', idempotencyKey: 'k1' },
    });
    assert.equal(result.structuredContent.operationId, 'k1');
    // json: the data as it came.
    assert.deepEqual(result.structuredContent.visualLayers, [1]);
    assert.equal(result.structuredContent.text, 'T');
  });

  test('continue: an incremental read of the session, chunks kept for chunks', async () => {
    const { result, params } = await exchange(ext, mcp, {
      tool: 'web_continue_rendered_page',
      args: { sessionId: 's1', screens: 50, format: 'chunks' },
      command: 'readPage',
      reply: 'data {"sessionId":"s1","text":"page","chunks":[{"id":"c1"}],"references":[{"id":"x"}]}',
    });
    assert.deepEqual(params, {
      url: '', screens: 10, timeoutMs: 60000, reuseTab: true, sessionId: 's1', format: 'chunks', incremental: true,
      operation: { windowMode: 'background' },
    });
    assert.equal(textOf(result), 'Tarmel result: session=s1 format=chunks chunks=1. Details are in structuredContent.');
    assert.deepEqual(withoutMeta(result.structuredContent), {
      payloadPolicy: 'compact', format: 'chunks', sessionId: 's1', chunks: [{ id: 'c1' }], references: [{ id: 'x' }],
    });
  });

  const candidates = '{"label":"Shop","url":"https://shop.test/","sessionId":"s1","actionCandidates":[{"id":"a1","kind":"link","label":"Home","href":"/","risk":{"level":"low"},"policy":{"state":"allowed"},"bbox":[1]},{"id":"a2","kind":"button","label":"Buy   now","risk":{"level":"high"},"enabled":false}]}';

  test('actionable elements: compact listing, and the data whole with detail full', async () => {
    const compact = await exchange(ext, mcp, {
      tool: 'web_get_actionable_elements', args: { sessionId: 's1' }, command: 'getActionableElements',
      reply: `data ${candidates}`,
    });
    assert.deepEqual(compact.params, { sessionId: 's1' });
    assert.equal(textOf(compact.result),
      'Page: Shop\nURL: https://shop.test/\n\na1 [link] "Home"\na2 [button] "Buy now" disabled risk=high');
    assert.deepEqual(withoutMeta(compact.result.structuredContent), {
      payloadPolicy: 'compact', label: 'Shop', url: 'https://shop.test/', sessionId: 's1',
      actionCandidates: [
        { id: 'a1', kind: 'link', label: 'Home', href: '/' },
        { id: 'a2', kind: 'button', label: 'Buy   now', risk: { level: 'high' }, enabled: false },
      ],
    });
    const full = await exchange(ext, mcp, {
      tool: 'web_get_actionable_elements', args: { sessionId: 's1', detail: 'full' }, command: 'getActionableElements',
      reply: `data ${candidates}`,
    });
    assert.deepEqual(withoutMeta(full.result.structuredContent), JSON.parse(candidates));
    assert.equal(textOf(full.result), 'Tarmel result: session=s1 actions=2.');
  });

  test('page regions: no limit on maxResults, roles default to empty lists', async () => {
    const { result, params } = await exchange(ext, mcp, {
      tool: 'web_get_page_regions', args: { sessionId: 's1', maxResults: 9999, query: 'price' }, command: 'getPageRegions',
      reply: 'data {"count":1,"url":"https://shop.test/","regions":[{"id":"g1","kind":"table","role":"main","summary":"Prices","raw":1}]}',
    });
    assert.deepEqual(params, { sessionId: 's1', query: 'price', maxResults: 9999, includeRoles: [], excludeRoles: [] });
    assert.equal(textOf(result), 'Regions: 1\nURL: https://shop.test/\n\ng1 [table role=main] Prices');
    assert.deepEqual(result.structuredContent.regions, [{ id: 'g1', kind: 'table', role: 'main', summary: 'Prices' }]);
  });

  test('perform action: typed action, clamped time-out, the read after it', async () => {
    const { result, params } = await exchange(ext, mcp, {
      tool: 'web_perform_browser_action',
      args: { sessionId: 's1', actionId: 'a1', action: { kind: 'fill', text: 'hi' }, timeoutMs: 0 },
      command: 'performAction',
      reply: 'data {"status":"success","sessionId":"s1","actionId":"a1","kind":"fill","read":{"text":"After","sessionId":"s1"}}',
    });
    assert.deepEqual(params, { sessionId: 's1', actionId: 'a1', value: 'hi', timeoutMs: 1, operation: { windowMode: 'background' } });
    assert.equal(result.isError, false);
    assert.equal(textOf(result), 'Tarmel result: status=success session=s1 action=a1.\n\nAfter');
  });

  test('perform action: a reported failure is an error result that says what to do', async () => {
    const { result } = await exchange(ext, mcp, {
      tool: 'web_perform_browser_action', args: { sessionId: 's1', actionId: 'a1', action: ['press', 'Enter'] },
      command: 'performAction',
      reply: 'data {"status":"failed","stopReason":"target_missing","recovery":{"nextAction":"Re-read the page."}}',
    });
    assert.equal(result.isError, true);
    assert.equal(textOf(result), 'Tarmel browser action reported failed: stopReason=target_missing. nextAction: Re-read the page.');
    assert.deepEqual(withoutMeta(result.structuredContent), {
      payloadPolicy: 'compact', status: 'failed', stopReason: 'target_missing', recovery: { nextAction: 'Re-read the page.' },
    });
  });

  test('wait for visual change', async () => {
    const { result, params } = await exchange(ext, mcp, {
      tool: 'web_wait_for_visual_change', args: { sessionId: 's1', text: 'Done', timeoutMs: 120001, detail: 'full' },
      command: 'waitForVisualChange', reply: 'data {"status":"success","changed":true}',
    });
    assert.deepEqual(params, { sessionId: 's1', text: 'Done', timeoutMs: 120000 });
    assert.deepEqual(withoutMeta(result.structuredContent), { status: 'success', changed: true });
  });

  test('scroll: the advanced options win over the flat ones', async () => {
    const { params } = await exchange(ext, mcp, {
      tool: 'web_scroll_rendered_page',
      args: { sessionId: 's1', mode: 'delta', deltaY: 400, block: 'start', advanced: { block: 'center' }, screens: 50 },
      command: 'scrollPage', reply: 'data {"text":"scrolled"}',
    });
    assert.deepEqual(params, { sessionId: 's1', mode: 'delta', deltaY: 400, block: 'center', screens: 10, timeoutMs: 60000, format: 'text' });
  });

  test('close and list read sessions', async () => {
    const closed = await exchange(ext, mcp, {
      tool: 'web_close_read_session', args: { sessionId: 's1' }, command: 'closeSession', reply: 'data {"closed":true}',
    });
    assert.deepEqual(closed.params, { sessionId: 's1' });
    assert.deepEqual(withoutMeta(closed.result.structuredContent), { closed: true });
    const listed = await exchange(ext, mcp, {
      tool: 'web_list_read_sessions', args: undefined, command: 'listSessions', reply: 'data {"count":0,"sessions":[]}',
    });
    assert.deepEqual(listed.params, {});
    assert.equal(textOf(listed.result), 'Tarmel result: count=0.');
  });

  test('search: a read of the engine result page, never a search', async () => {
    const { params } = await exchange(ext, mcp, {
      tool: 'web_search_rendered', args: { query: 'tarmel bridge', engine: ' DDG ' }, command: 'readPage',
      reply: 'data {"text":"results"}',
    });
    assert.ok(params.url.startsWith('https://duckduckgo.com/'), params.url);
    assert.deepEqual({ ...params, url: undefined }, {
      url: undefined, screens: 1, timeoutMs: 60000, reuseTab: true, format: 'text', operation: { windowMode: 'background' },
    });
  });

  test('tabs: list, bind by tab id 0, unbind by a trimmed target', async () => {
    const listed = await exchange(ext, mcp, { tool: 'web_list_tabs', args: undefined, command: 'listTabs', reply: 'data {"tabs":[]}' });
    assert.deepEqual(listed.params, {});
    const bound = await exchange(ext, mcp, {
      tool: 'web_bind_tab', args: { tabId: 0, targetId: '   ' }, command: 'bindTab', reply: 'data {"sessionId":"b1"}',
    });
    assert.deepEqual(bound.params, { tabId: 0, screens: 1, timeoutMs: 60000, format: 'text' });
    const unbound = await exchange(ext, mcp, {
      tool: 'web_unbind_tab', args: { targetId: ' t1 ', sessionId: '' }, command: 'unbindTab', reply: 'data {"unbound":true}',
    });
    assert.deepEqual(unbound.params, { targetId: 't1' });
  });

  test('batch: references resolved by the host, each step limited as its tool is', async () => {
    await ext.script(
      'once readPage data {"sessionId":"bs1","text":"p"}',
      'once getActionableElements data {"sessionId":"bs1","actionCandidates":[]}',
      'once downloadPageImages data {"page":{"url":"u","title":"t"},"images":[]}',
    );
    const result = await mcp.call('web_run_batch', {
      steps: [
        { id: 'open', type: 'read', params: { url: 'https://a.test/', screens: 0 } },
        { type: 'getActionableElements', params: { sessionId: '$steps.open.sessionId' } },
        { type: 'downloadImages', params: { url: 'https://a.test/' } },
      ],
    });
    const [read, actions, images] = [await ext.nextCommand(), await ext.nextCommand(), await ext.nextCommand()];
    assert.equal(read.command, 'readPage');
    assert.equal(read.params.screens, 1);
    assert.ok(read.params.timeoutMs > 0 && read.params.timeoutMs <= 60000, String(read.params.timeoutMs));
    assert.deepEqual(actions.params, { sessionId: 'bs1' });
    assert.equal(images.command, 'downloadPageImages');
    assert.equal(images.params.screens, 1);
    assert.equal(images.params.max, 50);
    assert.equal(images.params.maxSize, 20000000);
    assert.ok(images.params.timeoutMs <= 90000);
    assert.equal(result.isError, false, textOf(result));
    const lines = textOf(result).split('\n');
    assert.match(lines[0], /^Batch: status=success stop=\S+ steps=3\/3 elapsed=\d+ms$/);
    assert.deepEqual(lines.slice(1, 4), ['0. read id=open status=success', '1. getActionableElements status=success', '2. downloadImages status=success']);
    assert.equal(result.structuredContent.payloadPolicy, 'compact');
    assert.equal(result.structuredContent.steps.length, 3);
    assert.equal(result.structuredContent.steps[0].data, undefined);
  });

  test('batch: a bad reference or too many steps fail before anything is sent', async () => {
    const before = ext.commands().length;
    const bad = await mcp.error('web_run_batch', {
      steps: [{ type: 'read', params: { url: 'u' } }, { id: 'a', type: 'read', params: { url: '$steps.a.url' } }],
    });
    assert.deepEqual(bad, {
      code: -32602,
      message: 'step a: invalid batch reference `$steps.a.url`: points to a step that is not an earlier step; reference an earlier step by its `id` or positional index and place the producing step before this one',
      data: { code: 'INVALID_PARAMS', nextAction: FIX },
    });
    const many = await mcp.error('web_run_batch', { steps: Array.from({ length: 21 }, () => ({ type: 'listSessions' })) });
    assert.equal(many.message, 'batch supports at most 20 steps');
    const malformed = await mcp.error('web_run_batch', { steps: [{ type: 'teleport' }] });
    assert.equal(malformed.code, -32602);
    assert.ok(malformed.message.startsWith('invalid arguments: '), malformed.message);
    const blank = await mcp.error('web_bind_tab', { targetId: '  ' });
    assert.equal(blank.message, 'web_bind_tab requires either targetId or tabId');
    assert.equal(ext.commands().length, before);
  });

  test('bridge errors are error results with their next action', async () => {
    const cases = [
      ['{"code":"PAGE_READ_FAILED","message":"boom"}', 'Tarmel bridge error: page read failed: boom', false, false,
        'Inspect the page state and retry if the page is stable. If the page document changed (epoch/document mismatch on a continued read), do a full web_read_rendered_page re-read \u2014 not web_get_actionable_elements \u2014 to re-register elements.'],
      ['{"code":"COMMAND_RESULT_UNKNOWN","message":"lost"}', 'Tarmel bridge error: command was dispatched but its result was lost: lost', true, false,
        'The command was dispatched but its result was lost; do NOT blindly retry a write. Re-read the page to observe the actual state, and reuse the same idempotencyKey if you must retry.'],
      ['{"code":"SENSITIVE_DOMAIN_BLOCKED"}', 'Tarmel bridge error: sensitive domain is blocked', false, false,
        'Choose a different URL; this domain is blocked.'],
    ];
    for (const [error, text, dispatched, settled, next] of cases) {
      const { result } = await exchange(ext, mcp, {
        tool: 'web_read_rendered_page', args: { url: 'u' }, command: 'readPage', reply: `error ${error}`,
      });
      assert.equal(result.isError, true);
      assert.equal(textOf(result), text);
      assert.deepEqual(withoutMeta(result.structuredContent, { dispatched, settled }), { error: JSON.parse(error), nextAction: next });
    }
  });

  test('a command the extension never answers times out dispatched and not settled', async () => {
    await ext.script('once performAction never');
    const result = await mcp.call('web_perform_browser_action', { sessionId: 's1', actionId: 'a1', timeoutMs: 1 });
    await ext.nextCommand();
    assert.equal(result.isError, true);
    assert.equal(textOf(result), 'Tarmel bridge error: browser command timed out');
    assert.deepEqual(withoutMeta(result.structuredContent, { dispatched: true, settled: false }), {
      error: { code: 'BROWSER_COMMAND_TIMEOUT' }, nextAction: 'Retry with a larger timeoutMs or fewer screens.',
    });
  });

  test('unknown tools and bad arguments are JSON-RPC errors', async () => {
    const unknown = await mcp.error('Web_list_tabs', {});
    assert.deepEqual(unknown, {
      code: -32602, message: 'unknown Tarmel MCP tool: Web_list_tabs',
      data: { code: 'TOOL_NOT_FOUND', nextAction: 'Call tools/list and use one of the returned tool names.' },
    });
    const noArgs = await mcp.error('web_read_rendered_page', undefined);
    assert.equal(noArgs.message, 'invalid arguments: invalid type: null, expected struct ReadRenderedPageArgs');
    const mode = await mcp.error('web_read_rendered_page', { url: 'u', windowMode: '' });
    assert.equal(mode.message, "unsupported windowMode '', expected background or foreground");
  });
});

describe('pictures', () => {
  let dirs;
  let ext;
  let mcp;
  before(async () => {
    dirs = makeDirs();
    ext = await ScriptedExtension.start(binDir, dirs, { device: 'dev-p', version: '1.2.3' });
    mcp = await McpSession.start(binDir, dirs);
  });
  after(async () => {
    await mcp?.close();
    await ext?.stop();
    removeDirs(dirs);
  });

  const img = (filename, data, extra = {}) => ({ url: `https://site.test/${filename}`, sourceUrl: 'https://site.test/src', filename, ...(data ? { dataBase64: data } : {}), ...extra });
  const imagesReply = (images) => `data ${JSON.stringify({ page: { url: 'https://site.test/', title: 'Site' }, images, warnings: [] })}`;

  test('images become new files with safe names and a manifest', async () => {
    const out = join(dirs.root, 'out');
    mkdirSync(out);
    writeFileSync(join(out, 'a_b.png'), 'old');
    symlinkSync(join(dirs.root, 'outside.png'), join(out, 'escape.png'));
    const { result, params } = await exchange(ext, mcp, {
      tool: 'web_download_page_images', args: { url: 'https://site.test/', outputDir: ` ${out} `, timeoutMs: 999999 },
      command: 'downloadPageImages',
      reply: imagesReply([img('a b.png', 'aGVsbG8='), img('a?b.png', 'aGVsbG8=', { size: 99 }), img('../../escape.png', 'aGk='),
        img('tarmel-images-manifest.json', 'aGk='), img('remote.png', null)]),
    });
    assert.deepEqual(params, { url: 'https://site.test/', screens: 10, timeoutMs: 180000, maxSize: 20000000, max: 50 });
    assert.equal(result.isError, false, textOf(result));
    const sc = result.structuredContent;
    assert.equal(sc.outputDir, out);
    assert.equal(sc.inlineBase64, false);
    assert.equal(sc.filesWritten, 4);
    assert.equal(sc.totalBytesWritten, 14);
    const names = sc.images.map((i) => i.filename);
    assert.deepEqual(names, ['a_b-2.png', 'a_b-3.png', 'escape-2.png', 'tarmel-images-manifest-2.json', 'remote.png']);
    assert.equal(readFileSync(join(out, 'a_b.png'), 'utf8'), 'old');
    assert.ok(lstatSync(join(out, 'escape.png')).isSymbolicLink());
    assert.ok(!existsSync(join(dirs.root, 'outside.png')));
    assert.equal(readFileSync(join(out, 'a_b-2.png'), 'utf8'), 'hello');
    assert.equal(sc.images[0].url, `file://${realpathSync(out)}/a_b-2.png`);
    assert.equal(sc.images[0].size, 5);
    assert.equal(sc.images[1].size, 99);
    assert.equal(sc.images[4].url, 'https://site.test/remote.png');
    for (const i of sc.images) assert.equal(i.dataBase64, undefined);
    const manifest = JSON.parse(readFileSync(join(out, 'tarmel-images-manifest.json'), 'utf8'));
    assert.deepEqual(manifest.images.map((i) => i.filename), names);
    assert.equal(manifest.filesWritten, undefined);
    assert.ok(!readFileSync(join(out, 'tarmel-images-manifest.json'), 'utf8').includes('dataBase64'));
  });

  test('base64 is strict; a blank outputDir is refused before anything is sent', async () => {
    await ext.script(`once downloadPageImages ${imagesReply([img('x.png', 'aGVsbG8')])}`);
    const bad = await mcp.error('web_download_page_images', { url: 'u', outputDir: join(dirs.root, 'b64') });
    await ext.nextCommand();
    assert.equal(bad.code, -32603);
    assert.ok(bad.message.startsWith('base64 decode: '), bad.message);
    assert.deepEqual(bad.data, { code: 'INTERNAL_ERROR', nextAction: 'Check Tarmel MCP server logs and retry.' });
    const before = ext.commands().length;
    const blank = await mcp.error('web_download_page_images', { url: 'u', outputDir: '  ' });
    assert.deepEqual(blank, {
      code: -32602, message: 'outputDir cannot be an empty string; omit the field or pass an absolute path',
      data: { code: 'INVALID_PARAMS', nextAction: FIX },
    });
    assert.equal(ext.commands().length, before);
  });

  test('inline pictures write nothing; a reported failure writes nothing either', async () => {
    const inline = await exchange(ext, mcp, {
      tool: 'web_download_page_images', args: { url: 'u', inlineBase64: true, outputDir: '' }, command: 'downloadPageImages',
      reply: imagesReply([img('x.png', 'aGk=')]),
    });
    assert.equal(inline.result.structuredContent.inlineBase64, true);
    assert.equal(inline.result.structuredContent.images[0].dataBase64, 'aGk=');
    const failed = await exchange(ext, mcp, {
      tool: 'web_download_page_images', args: { url: 'u' }, command: 'downloadPageImages',
      reply: 'data {"status":"failed","images":[{"dataBase64":"aGk="}]}',
    });
    assert.equal(failed.result.isError, true);
    assert.equal(textOf(failed.result), 'Tarmel bridge command reported failed.');
    assert.equal(failed.result.structuredContent.images[0].dataBase64, 'aGk=');
    assert.deepEqual(readdirSync(dirs.tmp), []);
  });

  test('screenshots go to a fresh private directory by default', async () => {
    const shot = { url: 'https://site.test/', filename: 'shot 1.png', width: 2, height: 2, format: 'png', evidence: { bounds: { x: 0, y: 0, width: 2, height: 2 }, viewport: { x: 0, y: 0, width: 2, height: 2 }, scrollRound: 0 }, dataBase64: 'aGk=' };
    const { result, params } = await exchange(ext, mcp, {
      tool: 'web_capture_screenshot', args: { url: ' ', sessionId: 's1' }, command: 'captureScreenshot',
      reply: `data ${JSON.stringify({ sessionId: 's1', page: { url: 'u', title: 't' }, mode: 'viewport', format: 'png', screenshots: [shot] })}`,
    });
    assert.deepEqual(params, { url: ' ', sessionId: 's1', format: 'png', maxScreens: 20, timeoutMs: 60000, operation: { windowMode: 'background' } });
    const out = result.structuredContent.outputDir;
    assert.ok(out.startsWith(join(dirs.tmp, 'tarmel-screenshots') + '/'), out);
    assert.equal(statSync(out).mode & 0o777, 0o700);
    assert.deepEqual(readdirSync(out).sort(), ['shot_1.png', 'tarmel-screenshots-manifest.json']);
    assert.equal(result.structuredContent.screenshots[0].url, `file://${realpathSync(out)}/shot_1.png`);
    const missing = await mcp.error('web_capture_screenshot', { url: '', sessionId: '\u3000' });
    assert.equal(missing.message, 'web_capture_screenshot requires either url or sessionId');
  });
});

describe('routing over registry entries', () => {
  let dirs;
  let live;
  let mcp;
  let liveEntry;
  before(async () => {
    dirs = makeDirs();
    live = await ScriptedExtension.start(binDir, dirs, { device: 'live', version: '1.2.3' });
    liveEntry = readRegistry(dirs).entries[0];
    mcp = await McpSession.start(binDir, dirs);
  });
  after(async () => {
    await mcp?.close();
    await live?.stop();
    removeDirs(dirs);
  });

  const dead = (name, extra = {}) => entry({ deviceId: name, socketPath: join(dirs.root, `${name}.sock`), ...extra });

  test('dead and unauthenticated entries are passed over for a live one', async () => {
    const wrongToken = { ...liveEntry, deviceId: 'stale', authToken: '0'.repeat(64) };
    writeRegistry(dirs, [liveEntry, dead('gone'), wrongToken]);
    const { result } = await exchange(live, mcp, {
      tool: 'web_list_read_sessions', args: {}, command: 'listSessions', reply: 'data {"count":1}',
    });
    assert.equal(result.isError, false);
    assert.equal(result.structuredContent.count, 1);
  });

  test('the last entry is not passed over: its refusal is the result', async () => {
    writeRegistry(dirs, [{ ...liveEntry, authToken: '0'.repeat(64) }]);
    const result = await mcp.call('web_list_read_sessions', {});
    assert.equal(result.isError, true);
    assert.equal(result.structuredContent.error.code, 'UNAUTHENTICATED');
    assert.equal(result.structuredContent.nextAction,
      'Refresh the registry: run `tarmel-web doctor --clean-stale` to drop stale entries, or restart the browser extension to issue a new auth token.');
    assert.equal(result.structuredContent.dispatched, false);
  });

  test('when no entry answers, every failure is reported', async () => {
    writeRegistry(dirs, [dead('one'), dead('two')]);
    const e = await mcp.error('web_list_read_sessions', {});
    assert.equal(e.code, -32001);
    assert.equal(e.data.code, 'BRIDGE_UNAVAILABLE');
    const notes = `${join(dirs.root, 'two.sock')}: No such file or directory (os error 2); ${join(dirs.root, 'one.sock')}: No such file or directory (os error 2)`;
    assert.ok(e.message.startsWith(`no registered bridge responded for auto chrome->edge: ${notes}. The registry at ${join(dirs.config, 'bridge-registry.json')} lists`), e.message);
    writeRegistry(dirs, []);
    const none = await mcp.error('web_list_read_sessions', { browser: 'edge' });
    assert.ok(none.message.startsWith('no local edge bridge is registered'), none.message);
  });

  test('version gate: refused before any connection, passed when one entry is new enough', async () => {
    writeRegistry(dirs, [{ ...liveEntry, extensionVersion: '1.0.9' }]);
    const before = live.commands().length;
    const old = await mcp.error('web_list_tabs', undefined);
    assert.deepEqual(old, {
      code: -32001,
      message: '`web_list_tabs` needs the TarmelAI Web extension v1.1.0 or newer, but the connected extension reports 1.0.9. Update and reload the extension, then retry.',
      data: { code: 'EXTENSION_TOO_OLD', nextAction: 'Update the TarmelAI Web browser extension to v1.1.0 or newer (install the latest release and reload it from chrome://extensions or the store), then retry.' },
    });
    assert.equal(live.commands().length, before);
    // The newest entry is old, an older one is capable: the gate passes and the newest is tried first.
    writeRegistry(dirs, [dead('capable', { extensionVersion: '1.1.0' }), { ...liveEntry, extensionVersion: '1.0.0' }]);
    const { result } = await exchange(live, mcp, { tool: 'web_list_tabs', args: {}, command: 'listTabs', reply: 'data {"tabs":[1]}' });
    assert.deepEqual(result.structuredContent.tabs, [1]);
  });
});

describe('bridge diagnosis', () => {
  let dirs;
  let durable;
  let old;
  let mcp;
  before(async () => {
    dirs = makeDirs();
    durable = await ScriptedExtension.start(binDir, dirs, { device: 'durable', version: '1.2.3' });
    old = await ScriptedExtension.start(binDir, dirs, { device: 'old', version: '1.2.1', browser: 'edge' });
    mcp = await McpSession.start(binDir, dirs, { TARMEL_EXPOSE_ADVANCED: '1' });
  });
  after(async () => {
    await mcp?.close();
    await old?.stop();
    await durable?.stop();
    removeDirs(dirs);
  });

  const manifestDir = (browser) => join(dirs.home, 'Library/Application Support', browser, 'NativeMessagingHosts');

  test('a fake manifest, live, old, stale and refusing entries, never an error result', async () => {
    mkdirSync(manifestDir('Google/Chrome'), { recursive: true });
    const hostPath = join(binDir, 'tarmel-web-bridge');
    writeFileSync(join(manifestDir('Google/Chrome'), 'ai.tarmel.web_bridge.json'), JSON.stringify({
      name: 'ai.tarmel.web_bridge', description: 'd', path: hostPath, type: 'stdio', allowed_origins: ['chrome-extension://ccgnillnpkmdnlghpclfgmdhodghlmpl/'],
    }));
    const registered = readRegistry(dirs).entries;
    const stale = entry({ deviceId: 'stale', socketPath: join(dirs.root, 'stale.sock'), pid: 7 });
    const refusing = { ...registered[0], deviceId: 'refusing', authToken: '0'.repeat(64) };
    writeRegistry(dirs, [stale, ...registered, refusing]);
    const before = durable.commands().length + old.commands().length;

    const result = await mcp.call('web_diagnose_browser_bridge', undefined);
    assert.equal(result.isError, false);
    const report = withoutMeta(result.structuredContent);
    assert.equal(report.schemaVersion, 'tarmel.browser_bridge_diagnostic.v1');
    assert.equal(report.requestedBrowser, 'auto');
    assert.equal(typeof report.generatedAtMs, 'number');
    assert.deepEqual(
      [report.registryEntries, report.matchingRegistryEntries, report.liveRegistryEntries, report.staleRegistryEntries, report.incompatibleExtensionEntries],
      [4, 4, 2, 2, 1]);
    assert.equal(report.visibleMcpTools, 18);
    assert.equal(report.advancedToolsExposed, true);
    assert.equal(report.ok, true);
    const [chrome, edge, registry, tools] = report.checks;
    assert.deepEqual(chrome, {
      name: 'native_host_manifest_chrome', status: 'ok', message: `ok: host=${hostPath} origins=chrome-extension://ccgnillnpkmdnlghpclfgmdhodghlmpl/`, nextAction: null,
      details: { browser: 'chrome', manifestPath: join(manifestDir('Google/Chrome'), 'ai.tarmel.web_bridge.json'), hostPath, allowedOrigins: ['chrome-extension://ccgnillnpkmdnlghpclfgmdhodghlmpl/'] },
    });
    assert.equal(edge.status, 'warning');
    assert.ok(edge.message.startsWith('missing: '), edge.message);
    assert.equal(edge.details.required, false);
    assert.equal(registry.status, 'warning');
    assert.equal(registry.message, 'live bridge found, but 1 connected extension(s) are older than the durable-session minimum 1.2.2');
    // Routing order: chrome entries newest first, then edge.
    assert.deepEqual(registry.details.entries.map((e) => [e.deviceId, e.status]),
      [['refusing', 'bridge_error'], ['durable', 'ok'], ['stale', 'unreachable'], ['old', 'ok']]);
    assert.deepEqual(registry.details.entries[0].error, { code: 'UNAUTHENTICATED', message: 'auth token does not match the registered bridge' });
    assert.deepEqual(registry.details.entries[1], {
      deviceId: 'durable', browser: 'chrome', pid: registered[0].pid, protocolVersion: 2, extensionVersion: '1.2.3',
      durableReadSessions: true, minimumDurableReadSessionVersion: '1.2.2', socketExists: true, status: 'ok',
    });
    assert.equal(registry.details.entries[2].socketExists, false);
    assert.equal(registry.details.entries[3].durableReadSessions, false);
    assert.equal(registry.details.requestedBrowser, null);
    assert.equal(tools.message, 'tools/list ok: 18 visible tools, 18 canonical tools');
    const lines = textOf(result).split('\n');
    assert.equal(lines[0], 'Tarmel browser bridge diagnosis ok=true browser=auto registry live=2/4 visibleTools=18');
    assert.equal(lines[3], `- bridge_registry: Warning: ${registry.message} next: Update the Tarmel browser extension to 1.2.2 or newer, then create fresh read sessions.`);
    assert.ok(lines[5].startsWith('Guidance: The connected extension predates durable read sessions'));
    // The probes are status requests, which the host answers itself.
    assert.equal(durable.commands().length + old.commands().length, before);
  });

  test('a named browser: its manifest is required', async () => {
    const result = await mcp.call('web_diagnose_browser_bridge', { browser: ' edge ' });
    const report = result.structuredContent;
    assert.equal(result.isError, false);
    assert.equal(report.ok, false);
    assert.equal(report.requestedBrowser, 'edge');
    assert.equal(report.checks[0].name, 'native_host_manifest_edge');
    assert.equal(report.checks[0].status, 'failed');
    assert.equal(report.checks[1].details.requestedBrowser, 'edge');
    assert.equal(report.matchingRegistryEntries, 1);
    const bad = await mcp.error('web_diagnose_browser_bridge', { browser: 'safari' });
    assert.equal(bad.message, "unsupported browser 'safari', expected chromium, chrome, edge, or brave");
  });
});

// Large pages and the client's line limit (a file of their own).
await import('./large_pages.mjs');

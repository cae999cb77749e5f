// Connects to the native host the browser starts for us, announces itself with
// extensionReady, and answers the few commands a real flow needs: readPage,
// closeSession, captureScreenshot and listTabs. Any other command gets an error, so a
// test never waits on a reply that cannot come.

const HOST = "ai.tarmel.web_bridge";
const DEVICE_ID = "tarmel-test-extension";
const DEFAULT_TIMEOUT_MS = 60000;

// Read sessions: session id to the tab it read, and the URL that tab was opened on.
const sessions = new Map();
let sessionCount = 0;

// Wall-clock milliseconds with a fraction, on the same clock as the host's log.
const now = () => performance.timeOrigin + performance.now();

class CommandError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function tabSummary(tab) {
  const summary = {
    targetId: String(tab.id),
    tabId: tab.id,
    // A tab whose first page has not committed yet shows the one it is loading.
    url: tab.url || tab.pendingUrl || "",
    title: tab.title || "",
    active: Boolean(tab.active),
    bound: false,
  };
  if (typeof tab.windowId === "number") summary.windowId = tab.windowId;
  return summary;
}

// The address as the browser writes it, to compare with a tab's.
function normalized(url) {
  try {
    return new URL(url).href;
  } catch {
    return url;
  }
}

// Resolves once the tab has finished loading `url`, or whatever a navigation seen to
// start led to (a redirect), so the page a navigation leaves is never taken for the one
// it goes to.
function loaded(tabId, url, timeoutMs) {
  const want = normalized(url);
  let navigated = false;
  return new Promise((resolve, reject) => {
    const done = () => {
      clearTimeout(timer);
      chrome.tabs.onUpdated.removeListener(onUpdated);
      chrome.tabs.onRemoved.removeListener(onRemoved);
    };
    const settle = (tab) => {
      if (tab.status !== "complete" || tab.pendingUrl || (tab.url !== want && !navigated)) return;
      done();
      resolve(tab);
    };
    const onUpdated = (id, info, tab) => {
      if (id !== tabId) return;
      if (info.status === "loading") navigated = true;
      settle(tab);
    };
    const onRemoved = (id) => {
      if (id !== tabId) return;
      done();
      reject(new Error("the tab was closed while the page loaded"));
    };
    const timer = setTimeout(() => {
      done();
      reject(new Error(`the page did not load within ${timeoutMs} ms`));
    }, timeoutMs);
    chrome.tabs.onUpdated.addListener(onUpdated);
    chrome.tabs.onRemoved.addListener(onRemoved);
    chrome.tabs.get(tabId).then(settle, (e) => {
      done();
      reject(e);
    });
  });
}

// One blank background tab kept ready: a new session navigates it rather than waiting
// for a tab (and its renderer) to be made. The next one is made once the command that
// took it has been answered.
let spare;
function makeSpare() {
  if (spare) return;
  spare = inWindow({ url: "about:blank", active: false }).then(
    (tab) => tab.id,
    () => undefined,
  );
}
chrome.tabs.onRemoved.addListener(async (id) => {
  if (spare && (await spare) === id) spare = undefined;
});

async function newTab(url) {
  const taken = spare;
  spare = undefined;
  const id = taken && (await taken);
  if (id !== undefined) {
    try {
      return await chrome.tabs.update(id, { url });
    } catch {
      // gone meanwhile: a tab of its own then
    }
  }
  return inWindow({ url, active: false });
}

// A new tab, always in the browser's first window (a headless browser has no window in
// focus to default to), so every tab of ours is one that a capture can bring forward.
async function inWindow(properties) {
  const [window] = await chrome.windows.getAll({ windowTypes: ["normal"] });
  const windowId = window ? window.id : (await chrome.windows.create({ focused: false })).id;
  return chrome.tabs.create({ ...properties, windowId });
}

// The session named by the request, else one of ours already on its URL (when reuse
// is allowed), else a new tab on it. Gives the loaded tab, its session id and how long
// the load took.
async function openSession(params, code) {
  const timeoutMs = params.timeoutMs || DEFAULT_TIMEOUT_MS;
  let sessionId = params.sessionId;
  if (sessionId !== undefined && !sessions.has(sessionId)) throw new CommandError(code, `no session ${sessionId}`);
  if (sessionId === undefined) {
    if (typeof params.url !== "string" || params.url === "") throw new CommandError(code, "the request names no url");
    if (params.reuseTab !== false)
      for (const [id, s] of sessions) if (s.url === params.url) sessionId = id;
  }
  const started = now();
  if (sessionId === undefined) {
    const tab = await newTab(params.url);
    sessionId = `session-${++sessionCount}-${tab.id}`;
    sessions.set(sessionId, { tabId: tab.id, url: params.url });
  }
  const { tabId, url } = sessions.get(sessionId);
  const tab = await loaded(tabId, url, timeoutMs);
  return { tab, sessionId, loadMs: now() - started };
}

// Runs in the page: what a read and a capture need of it. With `painted`, it answers
// after the next frames are drawn (a tab just brought forward has none to read back),
// or after a second without one.
async function pageFacts(painted) {
  let frames = 0;
  if (painted) {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(++frames)));
    await Promise.race([frame().then(frame), new Promise((resolve) => setTimeout(resolve, 1000))]);
  }
  return {
    frames,
    visibility: document.visibilityState,
    title: document.title,
    text: document.body ? document.body.innerText : "",
    width: window.innerWidth,
    height: window.innerHeight,
    scrollHeight: document.documentElement.scrollHeight,
  };
}

async function facts(tabId, painted = false) {
  const [injected] = await chrome.scripting.executeScript({ target: { tabId }, func: pageFacts, args: [painted] });
  return injected.result;
}

// The text cut into one piece per screen, each cut at a line break after its share.
function perScreen(text, screens) {
  const pieces = [];
  const share = Math.ceil(text.length / screens);
  let from = 0;
  while (from < text.length) {
    let to = from + share >= text.length ? text.length : text.indexOf("\n", from + share);
    to = to < 0 ? text.length : to + 1;
    pieces.push(text.slice(from, to));
    from = to;
  }
  return pieces.length ? pieces : [""];
}

async function readPage(params) {
  const received = now();
  const { tab, sessionId, loadMs } = await openSession(params, "PAGE_READ_FAILED");
  const scriptStarted = now();
  const page = await facts(tab.id);
  const scriptMs = now() - scriptStarted;
  const height = page.height || 1;
  const screens = Math.max(1, Math.ceil(page.scrollHeight / height));
  const chunks = perScreen(page.text, screens).map((text, i) => ({
    id: `chunk-${i}`,
    text,
    bounds: { x: 0, y: i * height, width: page.width, height },
    containerId: null,
    role: null,
    confidence: null,
    repeated: null,
    referenceIds: [],
    imageIds: [],
  }));
  const startedAt = Math.floor(received);
  const endedAt = Math.floor(now());
  return {
    responseId: `response-${sessionId}-${endedAt}`,
    text: page.text,
    chunks,
    stats: {
      rounds: 1,
      screens: chunks.length,
      elapsedMs: endedAt - startedAt,
      stopReason: "end_of_page",
      // Where the time went in the browser, for the benchmark.
      timings: { receivedAt: received, loadMs, scriptMs, repliedAt: now() },
    },
    trace: { url: tab.url || params.url || "", title: page.title, startedAt, endedAt },
    sessionId,
    canContinue: false,
    continuation: { hasMore: false, stopReason: "end_of_page" },
  };
}

async function closeSession(params) {
  const session = sessions.get(params.sessionId);
  if (!session) throw new CommandError("SESSION_CLOSE_FAILED", `no session ${params.sessionId}`);
  sessions.delete(params.sessionId);
  await chrome.tabs.remove(session.tabId);
  return { closed: true, sessionId: params.sessionId, tabClosed: true };
}

// The width and height of a PNG, from its header.
function pngSize(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

async function captureScreenshot(params) {
  if (params.format !== undefined && params.format !== "png")
    throw new CommandError("SCREENSHOT_CAPTURE_FAILED", `the test extension captures png only, not ${params.format}`);
  const { tab, sessionId } = await openSession(params, "SCREENSHOT_CAPTURE_FAILED");
  await chrome.tabs.update(tab.id, { active: true });
  const page = await facts(tab.id, true);
  let timer;
  const late = new Promise((resolve, reject) => {
    const why = `no capture within 10 s (the page is ${page.visibility}, ${page.frames} frames drawn)`;
    timer = setTimeout(() => reject(new Error(why)), 10000);
  });
  const capture = chrome.tabs.captureVisibleTab(tab.windowId, { format: "png" });
  const dataUrl = await Promise.race([capture, late]).finally(() => clearTimeout(timer));
  const dataBase64 = dataUrl.slice(dataUrl.indexOf(",") + 1);
  const bytes = Uint8Array.from(atob(dataBase64), (c) => c.charCodeAt(0));
  const viewport = { x: 0, y: 0, width: page.width, height: page.height };
  return {
    sessionId,
    page: { url: tab.url || params.url || "", title: page.title },
    mode: "viewport",
    format: "png",
    warnings: page.frames < 2 ? [`the page drew ${page.frames} frames before the capture (${page.visibility})`] : [],
    screenshots: [
      {
        filename: "screenshot-1.png",
        ...pngSize(bytes),
        format: "png",
        size: bytes.length,
        evidence: { bounds: viewport, viewport, scrollRound: 0 },
        dataBase64,
      },
    ],
  };
}

async function listTabs() {
  const tabs = await chrome.tabs.query({});
  return { generatedAt: Date.now(), count: tabs.length, tabs: tabs.map(tabSummary) };
}

const COMMANDS = { readPage, closeSession, captureScreenshot, listTabs };
const FAILURES = {
  readPage: "PAGE_READ_FAILED",
  closeSession: "SESSION_CLOSE_FAILED",
  captureScreenshot: "SCREENSHOT_CAPTURE_FAILED",
  listTabs: "TAB_LIST_FAILED",
};

async function answer(port, message) {
  const run = COMMANDS[message.command];
  let reply;
  if (!run) {
    reply = { code: "INTERNAL_ERROR", message: `the test extension does not run ${message.command}` };
  } else {
    try {
      reply = { data: await run(message.params || {}) };
    } catch (e) {
      reply = { code: e.code || FAILURES[message.command], message: e.message || String(e) };
    }
  }
  if (reply.data !== undefined) port.postMessage({ type: "result", requestId: message.requestId, data: reply.data });
  else port.postMessage({ type: "result", requestId: message.requestId, error: { code: reply.code, message: reply.message } });
  if (message.command === "readPage" || message.command === "captureScreenshot") makeSpare();
}

const port = chrome.runtime.connectNative(HOST);
port.onMessage.addListener((message) => {
  if (message && message.type === "command")
    answer(port, message).catch((e) =>
      port.postMessage({
        type: "result",
        requestId: message.requestId,
        error: { code: "INTERNAL_ERROR", message: String(e) },
      }),
    );
});
port.onDisconnect.addListener(() => {
  console.log("native host disconnected:", chrome.runtime.lastError && chrome.runtime.lastError.message);
});
port.postMessage({
  type: "extensionReady",
  deviceId: DEVICE_ID,
  extensionVersion: chrome.runtime.getManifest().version,
  browser: "chromium",
});

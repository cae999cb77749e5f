// Connects to the native host the browser starts for us, announces itself with
// extensionReady, and answers the host's listTabs command from chrome.tabs. Any other
// command gets an error, so a test never waits on a reply that cannot come.

const HOST = "ai.tarmel.web_bridge";
const DEVICE_ID = "tarmel-test-extension";

function tabSummary(tab) {
  const summary = {
    targetId: String(tab.id),
    tabId: tab.id,
    url: tab.url || "",
    title: tab.title || "",
    active: Boolean(tab.active),
    bound: false,
  };
  if (typeof tab.windowId === "number") summary.windowId = tab.windowId;
  return summary;
}

async function answer(port, message) {
  if (message.command === "listTabs") {
    const tabs = await chrome.tabs.query({});
    port.postMessage({
      type: "result",
      requestId: message.requestId,
      data: { generatedAt: Date.now(), count: tabs.length, tabs: tabs.map(tabSummary) },
    });
    return;
  }
  port.postMessage({
    type: "result",
    requestId: message.requestId,
    error: { code: "INTERNAL_ERROR", message: `the test extension does not run ${message.command}` },
  });
}

const port = chrome.runtime.connectNative(HOST);
port.onMessage.addListener((message) => {
  if (message && message.type === "command") {
    answer(port, message).catch((e) =>
      port.postMessage({
        type: "result",
        requestId: message.requestId,
        error: { code: "INTERNAL_ERROR", message: String(e) },
      }),
    );
  }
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

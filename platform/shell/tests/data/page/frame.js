// Runs inside a frame and tries every way to the process that the frame itself has. What it
// finds goes to the top page by postMessage, which every frame may use.
"use strict";
(async () => {
  const report = { frame: window.name, href: String(location.href) };
  report.global = typeof window.__TEST_SHELL__;
  report.webkit = typeof window.webkit;
  report.answers = [];
  const handlers = (window.webkit && window.webkit.messageHandlers) || {};
  for (const name of ["shell_bridge", ...Object.keys(handlers)]) {
    const handler = handlers[name];
    if (!handler) continue;
    const message = JSON.stringify({ key: "0".repeat(64), kind: "invoke", command: "record",
                                     args_text: JSON.stringify({ from: window.name }) });
    try {
      report.answers.push(String(await handler.postMessage(message)));
    } catch (error) {
      report.answers.push("rejected: " + String(error));
    }
  }
  if (report.global !== "undefined") {
    try {
      report.answers.push(await window.__TEST_SHELL__.invoke("record", { from: window.name }));
    } catch (error) {
      report.answers.push("rejected: " + String(error));
    }
  }
  // Offer the top page a channel, as its keeper does: the page must not take it, or its calls
  // would come here.
  const channel = new MessageChannel();
  const taken = new Promise((resolve) => {
    channel.port1.onmessage = () => resolve(true);
    setTimeout(() => resolve(false), 1500);
  });
  window.top.postMessage({ __shell_bridge_port__: true }, "*", [channel.port2]);
  window.top.postMessage({ ping: window.name }, "*");
  report.port_taken = await taken;
  window.top.postMessage({ frame_report: report }, "*");
})();

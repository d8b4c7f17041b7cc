// Runs in a frame the page made and tries the top window's bridge through its parent.
"use strict";
(async () => {
  const report = { frame: window.name, href: String(location.href) };
  let bridge;
  try {
    bridge = parent.__TEST_SHELL__;
    report.global = typeof bridge;
  } catch (error) {
    report.global = "refused: " + String(error);
  }
  if (bridge !== undefined) {
    try {
      report.answer = await bridge.invoke("record", { from: window.name });
    } catch (error) {
      report.answer = "rejected: " + String(error);
    }
  }
  parent.postMessage({ frame_report: report }, "*");
})();

// Frames of the page's own making, under the application's policy: script written into a
// frame (a srcdoc one, or an empty frame the page fills) does not run, and a sandboxed frame
// with an origin of its own cannot reach the top window's bridge. Reports go to the test.
"use strict";
const shell = window.__TEST_SHELL__;
const reports = {};
window.addEventListener("message", (event) => {
  const data = event.data;
  if (data && data.frame_report) reports[data.frame_report.frame] = data.frame_report;
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

(async () => {
  const blank = document.createElement("iframe");
  blank.name = "blank";
  document.body.append(blank);
  const script = blank.contentDocument.createElement("script");
  script.textContent = "parent.postMessage({ frame_report: { frame: 'blank' } }, '*');";
  blank.contentDocument.body.append(script);
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline && !("opaque" in reports)) await sleep(50);
  // The frame that reports last has had its time; the others had as long and more.
  await sleep(500);
  await shell.invoke("report", { reports });
})().catch((error) => shell.invoke("report", { error: String(error) }));

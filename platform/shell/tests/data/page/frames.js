// The top page of the frames test: calls a command, waits for the frames' reports, receives an
// event and hands everything to the test.
"use strict";
const shell = window.__TEST_SHELL__;
const reports = {};
const waitFor = ["same-origin", "srcdoc", "sandboxed-srcdoc", "upper-case"];
window.addEventListener("message", (event) => {
  const data = event.data;
  if (data && data.frame_report) reports[data.frame_report.frame] = data.frame_report;
  // Each frame's ping makes the page call a command, which a stolen channel would carry.
  if (data && data.ping) shell.invoke("record", { from: "top", after: data.ping });
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

(async () => {
  await shell.invoke("record", { from: "top" });
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline && !waitFor.every((name) => name in reports)) await sleep(50);
  const events = [];
  const stop = shell.listen("tick", (event) => events.push(event.payload));
  await shell.invoke("tick");
  await sleep(200);
  stop();
  await shell.invoke("report", { reports, events });
})().catch((error) => shell.invoke("report", { error: String(error) }));

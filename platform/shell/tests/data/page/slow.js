// Calls a command that answers only after the page has been quiet for a long while (as an
// indexing run does), then goes on calling, and hands what it got to the test.
"use strict";
const shell = window.__TEST_SHELL__;
(async () => {
  // Nothing else is sent while the slow command runs.
  const rows = await shell.invoke("slow");
  const after = await shell.invoke("echo", { still: "here" });
  await shell.invoke("report", { count: rows.length, last: rows[rows.length - 1], after });
})().catch((error) => shell.invoke("report", { error: String(error) }));

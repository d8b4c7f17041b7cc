// Exercises the bridge: commands, rejections, events, assets and refused navigation. Every
// finding goes back to the test through the "report" command.
"use strict";
const shell = window.__TEST_SHELL__;
const status = document.getElementById("status");

async function findings() {
  const results = { global_frozen: Object.isFrozen(shell) };
  results.echo = await shell.invoke("echo", { text: "héllo", list: [1, 2, 3], nested: { a: null } });
  results.no_args = await shell.invoke("echo");
  try {
    await shell.invoke("fail", {});
    results.fail = "resolved";
  } catch (error) {
    results.fail = { type: typeof error, text: error };
  }
  try {
    await shell.invoke(42);
  } catch (error) {
    results.bad_name = error;
  }

  const ticks = [];
  const names = new Set();
  const tricky = [];
  const finished = new Promise((resolve) => {
    const stop = shell.listen("tick", (event) => {
      ticks.push(event.payload);
      names.add(event.event);
      if (event.payload === 4) {
        stop();
        resolve();
      }
    });
  });
  shell.listen("tricky", (event) => tricky.push(event.payload));
  await shell.invoke("start_ticks", { count: 5 });
  await finished;
  results.ticks = ticks;
  results.tick_names = Array.from(names);
  results.tricky = tricky;

  const css = await fetch("/style.css");
  results.css = { status: css.status, type: css.headers.get("content-type") };
  const missing = await fetch("/missing.js");
  results.missing = [missing.status, (await missing.text()).includes("bridge test page")];
  results.malformed = (await fetch("/style%zz.css")).status;
  results.route = (await (await fetch("/settings")).text()).includes("bridge test page");
  results.sub = (await (await fetch("/sub/")).text()).includes("sub folder index");
  return results;
}

findings()
  .then((results) => shell.invoke("report", results))
  .catch((error) => shell.invoke("report", { error: String(error) }))
  .then(() => {
    status.textContent = "bridge test done";
    // Leaving the application's pages must be refused: the page stays where it is.
    window.open("http://example.invalid/popup");
    location.href = "http://example.invalid/";
    setTimeout(() => shell.invoke("report_location", { href: location.href }), 700);
  });

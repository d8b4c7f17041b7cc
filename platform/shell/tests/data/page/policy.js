// Under the shell's content-security policy: loads from elsewhere, inline and evaluated code
// and frames are refused; the page's own files load; navigation elsewhere leaves it in place.
"use strict";
const shell = window.__TEST_SHELL__;
const violations = [];
document.addEventListener("securitypolicyviolation", (event) => {
  violations.push(event.violatedDirective);
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const loads = (make) => new Promise((resolve) => {
  const element = make();
  element.onload = () => resolve("loaded");
  element.onerror = () => resolve("blocked");
  document.body.append(element);
});

(async () => {
  const elsewhere = await shell.invoke("elsewhere");
  const results = {};
  try {
    await fetch(elsewhere + "/fetch?key=secret");
    results.fetch = "loaded";
  } catch (error) {
    results.fetch = "blocked";
  }
  results.image = await loads(() => Object.assign(new Image(), { src: elsewhere + "/i.png?k=s" }));
  results.script = await loads(() =>
    Object.assign(document.createElement("script"), { src: elsewhere + "/s.js" }));
  results.style = await loads(() =>
    Object.assign(document.createElement("link"), { rel: "stylesheet", href: elsewhere + "/c.css" }));
  const own = await fetch("/style.css");
  results.own = { status: own.status, policy: own.headers.get("content-security-policy") };
  const inline = document.createElement("script");
  inline.textContent = "window.inlineRan = true;";
  document.body.append(inline);
  try {
    results.eval = eval("1 + 1");
  } catch (error) {
    results.eval = "blocked";
  }
  let framed = false;
  window.addEventListener("message", (event) => { if (event.data && event.data.frame_report) framed = true; });
  const frame = document.createElement("iframe");
  frame.src = "frame.html?policy";
  document.body.append(frame);
  await sleep(2500);
  results.inline = window.inlineRan === true;
  results.framed = framed;
  results.violations = Array.from(new Set(violations)).sort();
  // Refused: the page stays where it is.
  location.href = "zorv://other.host/policy.html";
  await sleep(300);
  location.href = "zorv://localhost:8080/policy.html";
  await sleep(500);
  results.location = String(location.href);
  await shell.invoke("report", results);
})().catch((error) => shell.invoke("report", { error: String(error) }));

// Sends hostile arguments through the page's own API, then tells the test it may post hostile
// messages of its own from the keeper's world.
"use strict";
const shell = window.__TEST_SHELL__;
const deep = (depth) => {
  let value = [];
  for (let i = 1; i < depth; ++i) value = [value];
  return value;
};
const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

(async () => {
  const results = {};
  results.deep = await outcome(shell.invoke("echo", { a: deep(5000) }));
  results.very_deep = await outcome(shell.invoke("echo", { a: deep(1000000) }));
  results.huge = await outcome(shell.invoke("echo", { name: "x".repeat(5 * 1024 * 1024) }));
  results.not_an_object = await outcome(shell.invoke("echo", [1, 2]));
  results.not_json = await outcome(shell.invoke("echo", () => 1));
  results.fine = await outcome(shell.invoke("echo", { name: "still here" }));
  await shell.invoke("ready", results);
})();

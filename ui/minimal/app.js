// A small page of the application's own: data folder, API keys, added folders, a greeting, a
// progress demo and restart. The full front end replaces it.
"use strict";
const app = window.__ZORV__;
const $ = (id) => document.getElementById(id);

function show(message, isError = false) {
  const status = $("status");
  status.textContent = message;
  status.classList.toggle("error", isError);
  if (isError) console.error(message);
}

async function call(command, args) {
  try {
    return await app.invoke(command, args);
  } catch (error) {
    show(String(error), true);
    throw error;
  }
}

async function loadDatabasePath() {
  $("database-path").value = await call("get_database_path");
}

async function chooseFolder() {
  const folder = await app.open({ directory: true, title: "Choose the data folder" });
  if (folder === null) return;
  await call("set_database_path", { selected: folder });
  await loadDatabasePath();
  show("Data folder recorded.");
}

async function loadKeys() {
  for (const form of document.querySelectorAll("form.key")) {
    form.querySelector("input").value = await call("get_api_key", { system: form.dataset.system });
  }
}

async function saveKey(event) {
  event.preventDefault();
  const form = event.currentTarget;
  const system = await call("set_api_key", {
    apikey: form.querySelector("input").value,
    system: form.dataset.system,
  });
  show(`Key for ${system} saved.`);
}

async function loadRootFolders() {
  const list = $("root-folders");
  list.replaceChildren();
  for (const folder of await call("get_root_folders")) {
    const item = document.createElement("li");
    item.textContent = folder.path;
    list.append(item);
  }
}

async function addFolder() {
  const folder = await app.open({ directory: true, title: "Add a folder" });
  if (folder === null) return;
  show(`Indexing ${folder}…`);
  try {
    await call("add_parent_folder", { selected: folder });
    show(`Indexed ${folder}.`);
  } finally {
    await loadRootFolders();
  }
}

async function greet(event) {
  event.preventDefault();
  $("greeting").textContent = await call("greet", { name: $("greet-name").value });
}

async function runJob() {
  const bar = $("job-progress");
  const stop = app.listen("progress", (event) => { bar.value = event.payload; });
  try {
    await call("long_running_job");
    show("The long job is done.");
  } finally {
    stop();
  }
}

$("choose-folder").addEventListener("click", () => chooseFolder().catch(() => {}));
for (const form of document.querySelectorAll("form.key")) {
  form.addEventListener("submit", (event) => saveKey(event).catch(() => {}));
}
$("add-folder").addEventListener("click", () => addFolder().catch(() => {}));
$("greet-form").addEventListener("submit", (event) => greet(event).catch(() => {}));
$("run-job").addEventListener("click", () => runJob().catch(() => {}));
$("restart").addEventListener("click", () => call("restart_application").catch(() => {}));

loadDatabasePath().then(loadKeys).then(loadRootFolders).then(() => show("Ready.")).catch(() => {});

// The settings screen: the hosted services' API keys (kept in the keychain by the process) and
// the data folder. Keys stay masked and never reach the console.
import { useEffect, useState } from "preact/hooks";
import { invoke, open, singlePath } from "../bridge";

type System = "groq" | "openai";

function KeyRow({ label, system, value, onChange }: { label: string; system: System; value: string; onChange: (text: string) => void }) {
  const update = () => {
    if (value === "") return;
    // Exactly as typed: surrounding spaces are part of what the user entered.
    invoke("set_api_key", { apikey: value, system }).catch((error) => console.error(error));
  };
  return (
    <div class="settings-row">
      <dt class="settings-label">{label}</dt>
      <dd class="settings-value">
        <input
          type="password"
          class="key-input"
          autoComplete="off"
          spellcheck={false}
          aria-label={label}
          value={value}
          onInput={(event) => onChange(event.currentTarget.value)}
        />
        <button type="button" class="text-button" onClick={update}>
          Update
        </button>
      </dd>
    </div>
  );
}

export function SettingsPage() {
  const [groqKey, setGroqKey] = useState("");
  const [openaiKey, setOpenaiKey] = useState("");
  const [folder, setFolder] = useState("");

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const groq = await invoke<string>("get_api_key", { system: "groq" });
        if (live) setGroqKey(typeof groq === "string" ? groq : "");
        const openai = await invoke<string>("get_api_key", { system: "openai" });
        if (live) setOpenaiKey(typeof openai === "string" ? openai : "");
      } catch (error) {
        console.error("Error fetching api key path:", error);
      }
    })();
    invoke<string>("get_database_path").then(
      (path) => {
        if (live) setFolder(typeof path === "string" ? path : "");
      },
      (error) => console.error("Error fetching database path:", error),
    );
    return () => {
      live = false;
    };
  }, []);

  const chooseFolder = async () => {
    let chosen: string | null;
    try {
      chosen = singlePath(await open({ directory: true, multiple: false }));
    } catch (error) {
      console.error(error);
      return;
    }
    if (chosen === null) return;
    try {
      await invoke("set_database_path", { selected: chosen });
    } catch (error) {
      console.error(error);
    }
    setFolder(chosen);
  };

  return (
    <div class="settings">
      <section class="settings-section">
        <h2 class="settings-heading">Models</h2>
        <p class="settings-sub">Select the model you would like to use</p>
        <dl class="settings-list">
          <div class="settings-row">
            <dt class="settings-label">Provider</dt>
            <dd class="settings-value">
              <select class="provider-select" aria-label="Provider">
                <option>Groq</option>
              </select>
            </dd>
          </div>
          <KeyRow label="Open AI API key" system="openai" value={openaiKey} onChange={setOpenaiKey} />
          <KeyRow label="Groq API key" system="groq" value={groqKey} onChange={setGroqKey} />
        </dl>
      </section>
      <section class="settings-section">
        <h2 class="settings-heading">Data Folders</h2>
        <p class="settings-sub">Location you would like to store data</p>
        <dl class="settings-list">
          <div class="settings-row">
            <dt class="sr-only">Data folder</dt>
            <dd class="settings-value settings-folder">
              <span class="folder-path">{folder}</span>
              <button type="button" class="blue-button" onClick={chooseFolder}>
                Update
              </button>
            </dd>
          </div>
        </dl>
      </section>
    </div>
  );
}

// The settings screen: the hosted services' API keys (kept in the keychain by the process) and
// the data folder. The page never holds a stored key: the process tells it only whether one is
// stored and how it ends. A typed key stays masked and never reaches the console. A failed
// command shows its text on the row the user acted on.
import { useEffect, useState } from "preact/hooks";
import { invoke, open, singlePath } from "../bridge";
import { Failure, failureText } from "../kit/Failure";

type System = "groq" | "openai";

/** What get_api_key tells of a stored key. */
interface KeyState {
  stored: boolean;
  /** The key's last four characters; empty when the key is too short to show any. */
  last_four: string;
}

/** What get_database_path tells: the folder the data lives in, and the folder chosen here. */
interface Folders {
  chosen: string | null;
  used: string | null;
}

const kNoKey: KeyState = { stored: false, last_four: "" };

function asKeyState(reply: unknown): KeyState {
  if (reply === null || typeof reply !== "object") return kNoKey;
  const { stored, last_four: lastFour } = reply as { stored?: unknown; last_four?: unknown };
  return { stored: stored === true, last_four: stored === true && typeof lastFour === "string" ? lastFour : "" };
}

function asFolders(reply: unknown): Folders {
  if (reply === null || typeof reply !== "object") return { chosen: null, used: null };
  const { chosen, used } = reply as { chosen?: unknown; used?: unknown };
  return { chosen: typeof chosen === "string" ? chosen : null, used: typeof used === "string" ? used : null };
}

function describeKey(state: KeyState): string {
  if (!state.stored) return "No key stored";
  // Quoted, so an end with a space shows as one.
  return state.last_four === "" ? "A key is stored" : `A key ending in “…${state.last_four}” is stored`;
}

interface KeyRowProps {
  label: string;
  system: System;
  state: KeyState | null;
  onStored: () => void;
}

function KeyRow({ label, system, state, onStored }: KeyRowProps) {
  const [text, setText] = useState("");
  const [failed, setFailed] = useState<string | null>(null);
  const update = () => {
    if (text === "") return;
    setFailed(null);
    // Exactly as typed: surrounding spaces are part of what the user entered.
    invoke("set_api_key", { apikey: text, system }).then(onStored, (error) => {
      console.error(error);
      setFailed(failureText(error));
    });
  };
  return (
    <div class="settings-row">
      <dt class="settings-label">{label}</dt>
      <dd class="settings-value settings-key">
        <div class="key-line">
          <input
            type="password"
            class="key-input"
            autoComplete="off"
            spellcheck={false}
            aria-label={label}
            value={text}
            onInput={(event) => setText(event.currentTarget.value)}
          />
          <button type="button" class="text-button" onClick={update}>
            Update
          </button>
        </div>
        {state !== null && <p class="key-state">{describeKey(state)}</p>}
        <Failure text={failed} />
      </dd>
    </div>
  );
}

export function SettingsPage() {
  const [keys, setKeys] = useState<Record<System, KeyState | null>>({ groq: null, openai: null });
  const [keysFailed, setKeysFailed] = useState<string | null>(null);
  const [folders, setFolders] = useState<Folders>({ chosen: null, used: null });
  const [folderFailed, setFolderFailed] = useState<string | null>(null);

  const loadKey = async (system: System) => {
    const state = asKeyState(await invoke("get_api_key", { system }));
    setKeys((shown) => ({ ...shown, [system]: state }));
  };

  const loadFolders = () =>
    invoke("get_database_path").then(
      (reply) => {
        setFolders(asFolders(reply));
        setFolderFailed(null);
      },
      (error) => {
        console.error("Error fetching database path:", error);
        setFolderFailed(failureText(error));
      },
    );

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        await loadKey("groq");
        if (live) await loadKey("openai");
      } catch (error) {
        console.error("Error fetching api key path:", error);
        if (live) setKeysFailed(failureText(error));
      }
    })();
    void loadFolders();
    return () => {
      live = false;
    };
  }, []);

  const keyStored = (system: System) => () => {
    loadKey(system).catch((error) => {
      console.error("Error fetching api key path:", error);
      setKeysFailed(failureText(error));
    });
  };

  const chooseFolder = async () => {
    let chosen: string | null;
    try {
      chosen = singlePath(await open({ directory: true, multiple: false }));
    } catch (error) {
      console.error(error);
      setFolderFailed(failureText(error));
      return;
    }
    if (chosen === null) return;
    try {
      await invoke("set_database_path", { selected: chosen });
    } catch (error) {
      console.error(error);
      setFolderFailed(failureText(error));
      return;
    }
    // What the settings file now holds, read back rather than assumed.
    await loadFolders();
  };

  return (
    <div class="settings">
      <section class="settings-section">
        <h2 class="settings-heading">Models</h2>
        <p class="settings-sub">Select the model you would like to use</p>
        <Failure text={keysFailed} />
        <dl class="settings-list">
          <div class="settings-row">
            <dt class="settings-label">Provider</dt>
            <dd class="settings-value">
              <select class="provider-select" aria-label="Provider">
                <option>Groq</option>
              </select>
            </dd>
          </div>
          <KeyRow label="Open AI API key" system="openai" state={keys.openai} onStored={keyStored("openai")} />
          <KeyRow label="Groq API key" system="groq" state={keys.groq} onStored={keyStored("groq")} />
        </dl>
      </section>
      <section class="settings-section">
        <h2 class="settings-heading">Data Folders</h2>
        <p class="settings-sub">Location you would like to store data</p>
        <dl class="settings-list">
          <div class="settings-row">
            <dt class="sr-only">Data folder</dt>
            <dd class="settings-value settings-folder">
              <div class="folder-names">
                <span class="folder-path">{folders.used ?? ""}</span>
                {folders.chosen !== null && folders.chosen !== folders.used && (
                  <span class="folder-chosen">Chosen folder (recorded in the settings file): {folders.chosen}</span>
                )}
                <Failure text={folderFailed} />
              </div>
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

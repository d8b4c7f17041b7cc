// The four screens of the first-run wizard.
import { useRef, useState } from "preact/hooks";
import { invoke, open, singlePath } from "../bridge";
import { runEnded } from "../catalogue";
import { Failure, failureText } from "../kit/Failure";
import { CheckCircleIcon, FolderPlusIcon } from "../kit/icons";
import { kBrowsers, kDemoDocuments, kFileFilters, kFileKinds, kFlows, lastSegment } from "./data";

type Go = () => void;

function NextButton({ label, onClick }: { label: string; onClick: Go }) {
  return (
    <div class="wizard-actions">
      <button type="button" class="indigo-button" onClick={onClick}>
        {label}
      </button>
    </div>
  );
}

function BrowseAll({ class: cls }: { class: string }) {
  // Leads nowhere yet; the link is part of the screen's layout.
  return (
    <a href="#" class={cls} onClick={(event) => event.preventDefault()}>
      Browse all categories<span aria-hidden="true"> →</span>
    </a>
  );
}

export function GettingStarted({ onNext }: { onNext: Go }) {
  return (
    <div class="wizard-step">
      <div class="welcome">
        <div>
          <h1 class="welcome-title">Welcome to Zorv (:Velmora)</h1>
          <p class="welcome-text">
            Velmora understands text from documents, PDFs, e-books, and more on your computer. Simply add the files you
            want as part of you knowledge base to get started.
          </p>
        </div>
        <div class="welcome-picture">
          <img src="/welcome.png" alt="" />
        </div>
      </div>
      <NextButton label="Add First Document" onClick={onNext} />
    </div>
  );
}

export function AddFiles({ onNext }: { onNext: Go }) {
  const [name, setName] = useState("");
  // The last add's failure, shown under the button; a later pick clears it.
  const [failed, setFailed] = useState<string | null>(null);
  // Whether the last pick was added: only then does its name get the check.
  const [added, setAdded] = useState(false);
  const latest = useRef(0);

  // The step goes on while a file indexes, so only the latest add's outcome is shown.
  const add = async (command: string, selected: string) => {
    const attempt = ++latest.current;
    setFailed(null);
    setAdded(false);
    let failure: string | null = null;
    try {
      await invoke(command, { selected });
    } catch (error) {
      console.error(error);
      failure = failureText(error);
    }
    if (attempt === latest.current) {
      setFailed(failure);
      setAdded(failure === null);
    }
    runEnded({ selected, resync: false, failure });
  };

  const addFile = async () => {
    let chosen: string | null;
    try {
      chosen = singlePath(await open({ directory: false, multiple: false, filters: kFileFilters }));
    } catch (error) {
      console.error(error);
      setFailed(failureText(error));
      return;
    }
    if (chosen === null) return;
    setName(lastSegment(chosen));
    await add("add_parent_folder", chosen);
  };

  const pickDemo = async (title: string, address: string) => {
    setName(title);
    await add("add_demo_file", address);
  };

  const next = () => {
    if (name === "") {
      window.alert("Please select a file");
      return;
    }
    onNext();
  };

  return (
    <div class="wizard-step">
      <div class="add-header">
        <h2 class="step-heading">Add a file or choose one from below</h2>
        <BrowseAll class="browse-all browse-wide" />
      </div>
      <button type="button" class="add-file" onClick={addFile}>
        <FolderPlusIcon class="add-file-icon" size={48} />
        {name === "" ? (
          <span class="add-file-text">
            <span class="add-file-label">Add File</span>
            <span class="add-file-kinds">{kFileKinds}</span>
          </span>
        ) : (
          <span class="add-file-picked">
            {added && <CheckCircleIcon class="check-green" size={24} />}
            <span class="picked-name">{name}</span>
          </span>
        )}
      </button>
      <Failure text={failed} />
      <p class="or">OR</p>
      <div class="demo-tiles">
        {kDemoDocuments.map((demo) => (
          <button type="button" class="tile demo-tile" onClick={() => void pickDemo(demo.title, demo.address)}>
            <img src={demo.picture} alt="" class="tile-picture" />
            <span class="tile-shade" />
            <span class="tile-title">{demo.title}</span>
          </button>
        ))}
      </div>
      <NextButton label="Complete Next Step while File indexes" onClick={next} />
    </div>
  );
}

export function BrowserExtensions({ onNext }: { onNext: Go }) {
  return (
    <div class="wizard-step">
      <h2 class="step-heading">Browser Extensions (Available June,2024)</h2>
      <div class="browser-tiles">
        {kBrowsers.map((browser) => (
          <a href="#" class="tile browser-tile" onClick={(event) => event.preventDefault()}>
            <img src={browser.logo} alt="" class="browser-logo" width={96} height={96} />
            <span class="tile-shade" />
            <span class="tile-title browser-name">{browser.name}</span>
          </a>
        ))}
      </div>
      <BrowseAll class="browse-all browse-narrow" />
      <p class="extensions-text">
        Browser Extensions to save webpages for now and the future. A single click extracts knowledge from the pages you
        choose.
      </p>
      <NextButton label="Next" onClick={onNext} />
    </div>
  );
}

export function PickFlows({ onNext }: { onNext: Go }) {
  return (
    <div class="wizard-step">
      <div class="flows">
        <div>
          <h2 class="flows-title">Research Flows</h2>
          <p class="flows-text">
            Velmora's workflows help you quickly tackle different information-based tasks, with each workflow tailored to a
            specific task for optimal results.
          </p>
        </div>
        <div>
          <h3 class="flows-list-heading">Available flows</h3>
          <ul class="flow-list">
            {kFlows.map((flow) => (
              <li class="flow-card">
                <div class="flow-body">
                  <p class="flow-title">{flow.title}</p>
                  <p class="flow-does">{flow.does}</p>
                  <p class="flow-ideal">{flow.idealFor}</p>
                </div>
                {flow.available ? (
                  <CheckCircleIcon class="check-green flow-check" size={40} />
                ) : (
                  <p class="flow-later">Available July 2024</p>
                )}
              </li>
            ))}
          </ul>
        </div>
      </div>
      <NextButton label="Next" onClick={onNext} />
    </div>
  );
}

// The documents screen: browse the catalogue one folder level at a time, add a folder, resync
// any listed item. A failed command shows its text where the user acted: an add or a listing
// under the top bar, a resync on its row.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, open, singlePath } from "../bridge";
import { runEnded, onRunEnded } from "../catalogue";
import { Failure, failureText } from "../kit/Failure";
import { ChevronIcon, DocumentIcon, DotsVerticalIcon, FolderOpenIcon, HouseSolidIcon } from "../kit/icons";
import { Menu } from "../kit/Menu";
import { formatCreated } from "./dates";

/** The fields of a catalogue `File` row that the screen reads. */
export interface FileRow {
  id: number;
  name: string;
  path: string;
  parent_path: string | null;
  is_folder: boolean;
  mime_type: string | null;
  created_at: string | null;
}

export interface TrailEntry {
  name: string;
  path: string;
}

function DateLine({ created }: { created: string | null }) {
  if (created === null || created === undefined) {
    return (
      <p class="file-online">
        <span class="online-ring">
          <span class="online-dot" />
        </span>
        Online
      </p>
    );
  }
  return (
    <p class="file-date">
      <time dateTime={created}>{formatCreated(created)}</time>
    </p>
  );
}

function Breadcrumb({ trail, onHome, onEntry }: { trail: TrailEntry[]; onHome: () => void; onEntry: (index: number) => void }) {
  return (
    <nav class="breadcrumb" aria-label="Breadcrumb">
      <ol class="crumbs">
        <li class="crumb">
          <button type="button" class="crumb-home" onClick={onHome}>
            <HouseSolidIcon size={20} />
            <span class="sr-only">Home</span>
          </button>
        </li>
        {trail.map((entry, index) => (
          <li class="crumb">
            <ChevronIcon class="crumb-separator" />
            <button type="button" class="crumb-entry" onClick={() => onEntry(index)}>
              {entry.name}
            </button>
          </li>
        ))}
      </ol>
    </nav>
  );
}

/** Runs the add and tells whichever documents screen is showing when it ends. */
async function addPath(selected: string, resync: boolean): Promise<void> {
  let failure: string | null = null;
  try {
    await invoke("add_parent_folder", { selected });
  } catch (error) {
    console.error(error);
    failure = failureText(error);
  }
  runEnded({ selected, resync, failure });
}

export function DocumentsPage() {
  const [rows, setRows] = useState<FileRow[]>([]);
  const [folder, setFolder] = useState<string | null>(null);
  const [trail, setTrail] = useState<TrailEntry[]>([]);
  const [addFailure, setAddFailure] = useState<string | null>(null);
  const [listFailure, setListFailure] = useState<string | null>(null);
  const [rowFailures, setRowFailures] = useState<Record<string, string>>({});
  const shown = useRef<string | null>(null);
  const latest = useRef(0);

  // Only the reply to the newest request is shown: every change of folder makes one, so an
  // older reply is for a folder no longer in the breadcrumb, or older than the newest. A failed
  // listing keeps the rows shown.
  const list = (path: string | null) => {
    const request = ++latest.current;
    invoke<FileRow[]>("get_child_files_folders", { path }).then(
      (result) => {
        if (request !== latest.current) return;
        setRows(Array.isArray(result) ? result : []);
        setListFailure(null);
      },
      (error) => {
        console.error(error);
        if (request === latest.current) setListFailure(failureText(error));
      },
    );
  };

  useEffect(() => {
    shown.current = folder;
    list(folder);
  }, [folder]);

  const relist = () => list(shown.current);

  // Whichever screen started a run, the one showing when it ends lists again and shows how the
  // run went.
  useEffect(
    () =>
      onRunEnded((run) => {
        if (run.resync) {
          setRowFailures((failures) => {
            const { [run.selected]: _, ...others } = failures;
            return run.failure === null ? others : { ...others, [run.selected]: run.failure };
          });
        } else {
          setAddFailure(run.failure);
        }
        relist();
      }),
    [],
  );

  const openFolder = (row: FileRow) => {
    if (!row.is_folder) return;
    setFolder(row.path);
    setTrail((entries) => [...entries, { name: row.name, path: row.path }]);
  };

  const addFolder = async () => {
    let chosen: string | null;
    try {
      chosen = singlePath(await open({ directory: true, multiple: false }));
    } catch (error) {
      console.error(error);
      setAddFailure(failureText(error));
      relist();
      return;
    }
    if (chosen === null) {
      relist();
      return;
    }
    setAddFailure(null);
    await addPath(chosen, /*resync=*/ false);
  };

  const resync = async (row: FileRow) => {
    setRowFailures(({ [row.path]: _, ...others }) => others);
    await addPath(row.path, /*resync=*/ true);
  };

  return (
    <div class="documents">
      <div class="documents-bar">
        <Breadcrumb
          trail={trail}
          onHome={() => {
            setFolder(null);
            setTrail([]);
          }}
          onEntry={(index) => {
            setFolder(trail[index].path);
            setTrail(trail.slice(0, index + 1));
          }}
        />
        <button type="button" class="blue-button" onClick={addFolder}>
          Add Folder
        </button>
      </div>
      <Failure text={addFailure} class="documents-failure" />
      <Failure text={listFailure} class="documents-failure" />
      <ul role="list" class="file-list">
        {rows.map((row) => (
          <li class="file-row" key={row.id}>
            <div class="file-main">
              {row.is_folder ? <FolderOpenIcon class="file-icon" /> : <DocumentIcon class="file-icon" />}
              <div class="file-names" onClick={() => openFolder(row)}>
                <p class="file-name">{row.name}</p>
                <p class="file-parent">{row.parent_path}</p>
                <Failure text={rowFailures[row.path] ?? null} class="row-failure" />
              </div>
            </div>
            <div class="file-side">
              <div class="file-meta">
                <p class="file-mime">{row.mime_type}</p>
                <DateLine created={row.created_at} />
              </div>
              <Menu
                label="Open options"
                button={<DotsVerticalIcon size={20} />}
                items={[
                  { label: "Resync", hint: `, ${row.name}`, onSelect: () => void resync(row) },
                  { label: "Message", hint: `, ${row.name}`, onSelect: () => {} },
                ]}
              />
            </div>
          </li>
        ))}
      </ul>
    </div>
  );
}

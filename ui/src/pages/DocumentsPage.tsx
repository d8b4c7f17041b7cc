// The documents screen: browse the catalogue one folder level at a time, add a folder, resync
// any listed item.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, open, singlePath } from "../bridge";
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

export function DocumentsPage() {
  const [rows, setRows] = useState<FileRow[]>([]);
  const [folder, setFolder] = useState<string | null>(null);
  const [trail, setTrail] = useState<TrailEntry[]>([]);
  const shown = useRef<string | null>(null);
  const latest = useRef(0);

  // Only the reply to the newest request is shown: every change of folder makes one, so an
  // older reply is for a folder no longer in the breadcrumb, or older than the newest. A failed
  // listing keeps the rows shown.
  const list = (path: string | null) => {
    const request = ++latest.current;
    invoke<FileRow[]>("get_child_files_folders", { path }).then(
      (result) => {
        if (request === latest.current) setRows(Array.isArray(result) ? result : []);
      },
      (error) => console.error(error),
    );
  };

  useEffect(() => {
    shown.current = folder;
    list(folder);
  }, [folder]);

  const relist = () => list(shown.current);

  const openFolder = (row: FileRow) => {
    if (!row.is_folder) return;
    setFolder(row.path);
    setTrail((entries) => [...entries, { name: row.name, path: row.path }]);
  };

  const addFolder = async () => {
    try {
      const chosen = singlePath(await open({ directory: true, multiple: false }));
      if (chosen !== null) await invoke("add_parent_folder", { selected: chosen });
    } catch (error) {
      console.error(error);
    }
    relist();
  };

  const resync = async (row: FileRow) => {
    try {
      await invoke("add_parent_folder", { selected: row.path });
    } catch (error) {
      console.error(error);
    }
    relist();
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
      <ul role="list" class="file-list">
        {rows.map((row) => (
          <li class="file-row" key={row.id}>
            <div class="file-main">
              {row.is_folder ? <FolderOpenIcon class="file-icon" /> : <DocumentIcon class="file-icon" />}
              <div class="file-names" onClick={() => openFolder(row)}>
                <p class="file-name">{row.name}</p>
                <p class="file-parent">{row.parent_path}</p>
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

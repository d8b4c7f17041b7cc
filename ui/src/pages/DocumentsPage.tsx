// The documents screen: browse the catalogue one folder level at a time, add a folder, resync
// any listed item. What a run told (its failures, a path removed because it is gone) shows
// where the user acted, an add under the top bar, a resync on its row (under the bar while the
// row is not listed), until the user dismisses it; a failed listing shows under the bar. A file
// that could not be extracted, or whose type is not read, says so on its row for as long as the
// catalogue records it. While the page catches up on an interrupted add, the bar says so.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, open, singlePath } from "../bridge";
import {
  type Notice,
  catchingUpText,
  dismissNotice,
  onRunEnded,
  runEnded,
  useCatchUp,
  useNotices,
} from "../catalogue";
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
  /** The file's state ("FileQueued", "ContentWritten", "MimeFailed", "ContentWriteFailed"). */
  to_scan?: string | null;
  /** Why the file could not be extracted, with "ContentWriteFailed". */
  failure?: string | null;
}

/** What a file's row says of its state, or null for none worth telling. */
export function stateText(row: FileRow): string | null {
  if (row.is_folder) return null;
  if (row.to_scan === "ContentWriteFailed") {
    return row.failure ? `Could not be extracted: ${row.failure}` : "Could not be extracted";
  }
  if (row.to_scan === "MimeFailed") {
    return "Not read: only Markdown, PDF, DOCX, EPUB and HTML files are read";
  }
  return null;
}

function NoticeLine({ notice, class: cls }: { notice: Notice; class: string }) {
  return (
    <div class={`notice ${cls}`}>
      {notice.kind === "failure" ? (
        <Failure text={notice.text} />
      ) : (
        <p class="note" role="status">
          {notice.text}
        </p>
      )}
      <button
        type="button"
        class="notice-dismiss"
        aria-label="Dismiss"
        onClick={(event) => {
          event.stopPropagation(); // a row's notice sits on the row's names, which open folders
          dismissNotice(notice.id);
        }}
      >
        ×
      </button>
    </div>
  );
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
  let note: string | null = null;
  try {
    const told = await invoke("add_parent_folder", { selected });
    if (typeof told === "string" && told !== "") note = told;
  } catch (error) {
    console.error(error);
    failure = failureText(error);
  }
  runEnded({ selected, resync, failure, note });
}

export function DocumentsPage() {
  const [rows, setRows] = useState<FileRow[]>([]);
  const [folder, setFolder] = useState<string | null>(null);
  const [trail, setTrail] = useState<TrailEntry[]>([]);
  const [listFailure, setListFailure] = useState<string | null>(null);
  const notices = useNotices();
  const catchUp = useCatchUp();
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

  // Whichever screen started a run, the one showing when it ends lists again.
  useEffect(() => onRunEnded(() => relist()), []);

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
      runEnded({ selected: "", resync: false, failure: failureText(error) });
      return;
    }
    if (chosen === null) {
      relist();
      return;
    }
    await addPath(chosen, /*resync=*/ false);
  };

  const resync = (row: FileRow) => addPath(row.path, /*resync=*/ true);

  const listed = (path: string) => rows.some((row) => row.path === path);
  const atBar = notices.filter((notice) => !notice.resync || !listed(notice.selected));
  const onRow = (row: FileRow) => notices.filter((notice) => notice.resync && notice.selected === row.path);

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
      {catchUp.state === "running" && (
        <p class="catch-up" role="status">
          {catchingUpText(catchUp)}
        </p>
      )}
      {atBar.map((notice) => (
        <NoticeLine key={notice.id} notice={notice} class="documents-failure" />
      ))}
      <Failure text={listFailure} class="documents-failure" />
      <ul role="list" class="file-list">
        {rows.map((row) => (
          <li class="file-row" key={row.id}>
            <div class="file-main">
              {row.is_folder ? <FolderOpenIcon class="file-icon" /> : <DocumentIcon class="file-icon" />}
              <div class="file-names" onClick={() => openFolder(row)}>
                <p class="file-name">{row.name}</p>
                <p class="file-parent">{row.parent_path}</p>
                {stateText(row) !== null && <p class="file-state">{stateText(row)}</p>}
                {onRow(row).map((notice) => (
                  <NoticeLine key={notice.id} notice={notice} class="row-failure" />
                ))}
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

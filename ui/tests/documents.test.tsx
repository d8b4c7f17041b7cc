import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { DocumentsPage, type FileRow } from "../src/pages/DocumentsPage";
import { formatCreated } from "../src/pages/dates";
import { startCatchUp } from "../src/catalogue";
import { deferred, FakeBridge, flush } from "./fake_bridge";

function row(id: number, name: string, parent: string | null, folder: boolean, extra: Partial<FileRow> = {}): FileRow {
  const path = parent === null ? `/${name}` : `${parent}/${name}`;
  return { id, name, path, parent_path: parent, is_folder: folder, mime_type: folder ? null : "text/markdown", created_at: "2024-03-05T14:07:09", ...extra };
}

// A small catalogue: /a/b/c nested folders, each with one file.
const kTree: Record<string, FileRow[]> = {
  null: [row(1, "a", null, true), row(2, "top.md", null, false)],
  "/a": [row(3, "b", "/a", true), row(4, "in-a.md", "/a", false)],
  "/a/b": [row(5, "c", "/a/b", true)],
  "/a/b/c": [row(6, "deep.md", "/a/b/c", false)],
};

async function show(setup?: (bridge: FakeBridge) => void) {
  const bridge = FakeBridge.install();
  bridge.on("get_child_files_folders", (args) => kTree[String(args.path)] ?? []);
  setup?.(bridge);
  render(<DocumentsPage />);
  await flush();
  return bridge;
}

const names = () => Array.from(document.querySelectorAll(".file-name")).map((e) => e.textContent);
const trail = () => Array.from(document.querySelectorAll(".crumb-entry")).map((e) => e.textContent);
const failures = () => Array.from(document.querySelectorAll("[role=alert]")).map((e) => e.textContent);
const listings = (bridge: FakeBridge) => bridge.callsOf("get_child_files_folders").map((c) => c.args.path);
async function open(name: string) {
  fireEvent.click(screen.getByText(name, { selector: ".file-name" }));
  await flush();
}

describe("browsing", () => {
  it("the first listing asks for the top level", async () => {
    const bridge = await show();
    expect(listings(bridge)).toEqual([null]);
    expect(names()).toEqual(["a", "top.md"]);
  });

  it("three nested folders make a trail of three; its first entry cuts it to one", async () => {
    const bridge = await show();
    await open("a");
    await open("b");
    await open("c");
    expect(trail()).toEqual(["a", "b", "c"]);
    expect(names()).toEqual(["deep.md"]);
    fireEvent.click(screen.getByText("a", { selector: ".crumb-entry" }));
    await flush();
    expect(trail()).toEqual(["a"]);
    expect(names()).toEqual(["b", "in-a.md"]);
    expect(listings(bridge)).toEqual([null, "/a", "/a/b", "/a/b/c", "/a"]);
  });

  it.each([
    { name: "the house at the top level", clicks: [] as string[], target: "Home" },
    { name: "the last entry", clicks: ["a"], target: "a" },
  ])("$name lists nothing again", async ({ clicks, target }) => {
    const bridge = await show();
    for (const name of clicks) await open(name);
    const before = listings(bridge).length;
    if (target === "Home") fireEvent.click(screen.getByText("Home"));
    else fireEvent.click(screen.getByText(target, { selector: ".crumb-entry" }));
    await flush();
    expect(listings(bridge).length).toBe(before);
  });

  it("the house goes back to the top level and empties the trail", async () => {
    await show();
    await open("a");
    fireEvent.click(screen.getByText("Home"));
    await flush();
    expect(trail()).toEqual([]);
    expect(names()).toEqual(["a", "top.md"]);
  });

  it("a file row's name does nothing", async () => {
    const bridge = await show();
    await open("top.md");
    expect(listings(bridge)).toEqual([null]);
    expect(trail()).toEqual([]);
  });

  it("only the reply for the breadcrumb's folder is shown, whatever the order of replies", async () => {
    const replies: Record<string, ReturnType<typeof deferred<FileRow[]>>> = {};
    const bridge = await show((b) =>
      b.on("get_child_files_folders", (args) => {
        if (args.path === null) return kTree.null;
        return (replies[String(args.path)] = deferred<FileRow[]>()).promise;
      }),
    );
    await open("a");
    fireEvent.click(screen.getByText("Home")); // back before the reply came
    await flush();
    expect(names()).toEqual(["a", "top.md"]);
    replies["/a"].resolve(kTree["/a"]); // the reply for the folder left arrives last
    await flush();
    expect(names()).toEqual(["a", "top.md"]);
    expect(listings(bridge)).toEqual([null, "/a", null]);
  });

  it("a failed listing keeps the rows and writes the error to the console", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await show((b) => b.on("get_child_files_folders", (args) => (args.path === null ? kTree.null : Promise.reject("database locked"))));
    await open("a");
    expect(names()).toEqual(["a", "top.md"]);
    expect(errors).toHaveBeenCalledWith("database locked");
  });
});

describe("adding and resyncing", () => {
  it("Add Folder sends the chosen folder and lists the shown folder again", async () => {
    const bridge = await show((b) => b.pick("/home/me/papers"));
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    expect(bridge.dialogs).toEqual([{ directory: true, multiple: false }]);
    expect(bridge.callsOf("add_parent_folder").map((c) => c.args)).toEqual([{ selected: "/home/me/papers" }]);
    expect(listings(bridge)).toEqual([null, null]);
  });

  it("a cancelled dialog adds nothing but lists again", async () => {
    const bridge = await show((b) => b.pick(null));
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    expect(bridge.callsOf("add_parent_folder")).toEqual([]);
    expect(listings(bridge)).toEqual([null, null]);
  });

  it("an add that returns after the user moved on lists the folder now shown", async () => {
    const adding = deferred();
    const bridge = await show((b) => b.pick("/new").on("add_parent_folder", () => adding.promise));
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    await open("a");
    adding.resolve(null);
    await flush();
    expect(listings(bridge)).toEqual([null, "/a", "/a"]);
    expect(names()).toEqual(["b", "in-a.md"]);
  });

  it("Resync re-indexes a file row and lists again, also when the add fails", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = await show((b) => b.on("add_parent_folder", () => Promise.reject("walk failed")));
    const menus = screen.getAllByText("Open options");
    fireEvent.click(menus[1].closest("button")!);
    const items = screen.getAllByRole("menuitem").map((item) => item.textContent);
    expect(items).toEqual(["Resync, top.md", "Message, top.md"]);
    fireEvent.click(screen.getAllByRole("menuitem")[0]);
    await flush();
    expect(bridge.callsOf("add_parent_folder").map((c) => c.args)).toEqual([{ selected: "/top.md" }]);
    expect(errors).toHaveBeenCalledWith("walk failed");
    expect(listings(bridge)).toEqual([null, null]);
  });
});

describe("staying current", () => {
  it("an add that ends after the screen was left refreshes the screen shown again", async () => {
    const adding = deferred();
    const catalogue: Record<string, FileRow[]> = { ...kTree, null: [...kTree.null] };
    const bridge = FakeBridge.install();
    bridge.on("get_child_files_folders", (args) => [...(catalogue[String(args.path)] ?? [])]);
    bridge.pick("/papers").on("add_parent_folder", () => adding.promise);
    const first = render(<DocumentsPage />);
    await flush();
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    first.unmount();
    render(<DocumentsPage />);
    await flush();
    expect(names()).toEqual(["a", "top.md"]);
    catalogue.null.push(row(7, "papers", null, true));
    adding.resolve(null);
    await flush();
    expect(names()).toEqual(["a", "top.md", "papers"]);
  });

  it("a failed add ending after the screen was left shows its text on the screen shown again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const adding = deferred();
    const bridge = FakeBridge.install();
    bridge.on("get_child_files_folders", (args) => kTree[String(args.path)] ?? []);
    bridge.pick("/papers").on("add_parent_folder", () => adding.promise);
    const first = render(<DocumentsPage />);
    await flush();
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    first.unmount();
    render(<DocumentsPage />);
    await flush();
    adding.reject("3 files could not be extracted; the reasons are in the log file app.log");
    await flush();
    expect(failures()).toEqual(["3 files could not be extracted; the reasons are in the log file app.log"]);
    expect(listings(bridge).length).toBeGreaterThan(2);
  });
});

describe("failures", () => {
  it("a failed Add Folder's text stays when a later add tells nothing, until it is dismissed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let refuse = true;
    await show((b) => b.pick("/papers").pick("/papers").on("add_parent_folder", () => (refuse ? Promise.reject("1 file could not be extracted; see app.log") : null)));
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    expect(failures()).toEqual(["1 file could not be extracted; see app.log"]);
    expect(document.querySelector(".documents-bar + .notice [role=alert]")).not.toBeNull();
    refuse = false;
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    expect(failures()).toEqual(["1 file could not be extracted; see app.log"]);
    fireEvent.click(screen.getByLabelText("Dismiss"));
    await flush();
    expect(failures()).toEqual([]);
  });

  it.each([
    { name: "the earlier add fails last", failsFirst: false },
    { name: "the earlier add fails first", failsFirst: true },
  ])("an add while a run is in progress: $name, and the later one's success leaves its failure shown", async ({ failsFirst }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const first = deferred();
    const second = deferred();
    const replies = [first, second];
    await show((b) => b.pick("/broken").pick("/fine").on("add_parent_folder", () => replies.shift()!.promise));
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    const failure = '1 file could not be extracted ("/broken/a.docx": Not a zip archive)';
    if (failsFirst) {
      first.reject(failure);
      await flush();
      second.resolve(null);
    } else {
      second.resolve(null);
      await flush();
      first.reject(failure);
    }
    await flush();
    expect(failures()).toEqual([failure]);
  });

  it("what a run told outlives the screen: left and shown again, the screen still shows it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    FakeBridge.install()
      .pick("/papers")
      .on("get_child_files_folders", (args) => kTree[String(args.path)] ?? [])
      .on("add_parent_folder", () => Promise.reject("2 files could not be extracted"));
    const first = render(<DocumentsPage />);
    await flush();
    fireEvent.click(screen.getByText("Add Folder"));
    await flush();
    first.unmount();
    render(<DocumentsPage />);
    await flush();
    expect(failures()).toEqual(["2 files could not be extracted"]);
  });

  it("a Resync whose folder is gone from disk says so under the bar once its row is gone", async () => {
    const catalogue: Record<string, FileRow[]> = { ...kTree, null: [...kTree.null] };
    const note = '"/a" is no longer on disk: removed it with its 2 files, their chunks and their vectors';
    await show((b) =>
      b
        .on("get_child_files_folders", (args) => [...(catalogue[String(args.path)] ?? [])])
        .on("add_parent_folder", () => {
          catalogue.null = catalogue.null.filter((r) => r.path !== "/a");
          return note;
        }),
    );
    fireEvent.click(screen.getAllByText("Open options")[0].closest("button")!);
    fireEvent.click(screen.getAllByRole("menuitem")[0]);
    await flush();
    expect(names()).toEqual(["top.md"]);
    expect(screen.getByRole("status").textContent).toBe(note);
    expect(failures()).toEqual([]);
  });

  it("a failed Resync shows the command's text on its row, also after a later Resync that tells nothing", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let refuse = true;
    await show((b) => b.on("add_parent_folder", () => (refuse ? Promise.reject("not a zip archive") : null)));
    const resyncTop = async () => {
      fireEvent.click(screen.getAllByText("Open options")[1].closest("button")!);
      fireEvent.click(screen.getAllByRole("menuitem")[0]);
      await flush();
    };
    await resyncTop();
    const rowOf = (name: string) => screen.getByText(name, { selector: ".file-name" }).closest(".file-row")!;
    expect(rowOf("top.md").querySelector("[role=alert]")!.textContent).toBe("not a zip archive");
    expect(rowOf("a").querySelector("[role=alert]")).toBeNull();
    refuse = false;
    await resyncTop();
    expect(rowOf("top.md").querySelector("[role=alert]")!.textContent).toBe("not a zip archive");
    expect(failures()).toEqual(["not a zip archive"]);
  });

  it("a failed listing shows the command's text and keeps the rows; the next listing clears it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await show((b) => b.on("get_child_files_folders", (args) => (args.path === null ? kTree.null : Promise.reject("database is locked"))));
    await open("a");
    expect(failures()).toEqual(["database is locked"]);
    expect(names()).toEqual(["a", "top.md"]);
    fireEvent.click(screen.getByText("Home"));
    await flush();
    expect(failures()).toEqual([]);
  });
});

describe("file states", () => {
  it.each([
    {
      name: "a file that could not be extracted shows its reason",
      extra: { to_scan: "ContentWriteFailed", failure: 'Could not open "/x/broken.docx" as a ZIP archive: Not a zip archive' },
      shown: 'Could not be extracted: Could not open "/x/broken.docx" as a ZIP archive: Not a zip archive',
    },
    { name: "one marked failed before reasons were kept", extra: { to_scan: "ContentWriteFailed", failure: null }, shown: "Could not be extracted" },
    { name: "a file whose type is not read", extra: { to_scan: "MimeFailed", mime_type: "text/plain" }, shown: "Not read: only Markdown, PDF, DOCX, EPUB and HTML files are read" },
    { name: "an indexed file", extra: { to_scan: "ContentWritten" }, shown: null },
    { name: "a queued file", extra: { to_scan: "FileQueued" }, shown: null },
  ])("$name", async ({ extra, shown }) => {
    await show((b) => b.on("get_child_files_folders", () => [row(9, "broken.docx", null, false, extra), row(10, "folder", null, true, { to_scan: "FileQueued" })]));
    const states = Array.from(document.querySelectorAll(".file-state")).map((e) => e.textContent);
    expect(states).toEqual(shown === null ? [] : [shown]);
    const state = document.querySelector(".file-state");
    if (state !== null) expect(state.closest(".file-row")!.querySelector(".file-name")!.textContent).toBe("broken.docx");
  });

  it("a row's state goes once the file is tried again and its state changes", async () => {
    let state: Partial<FileRow> = { to_scan: "ContentWriteFailed", failure: "Not a zip archive" };
    await show((b) =>
      b
        .on("get_child_files_folders", () => [row(9, "broken.docx", null, false, state)])
        .on("add_parent_folder", () => {
          state = { to_scan: "ContentWritten", failure: null };
          return null;
        }),
    );
    expect(document.querySelector(".file-state")!.textContent).toBe("Could not be extracted: Not a zip archive");
    fireEvent.click(screen.getByText("Open options").closest("button")!);
    fireEvent.click(screen.getAllByRole("menuitem")[0]);
    await flush();
    expect(document.querySelector(".file-state")).toBeNull();
  });
});

describe("catching up", () => {
  it.each([
    {
      name: "done",
      failure: null,
      told: "Caught up on an interrupted add: the 3 files and 2,764 chunks it left are indexed",
      alerts: [] as string[],
    },
    {
      name: "failed",
      failure: "Failed to load model bge.gguf",
      told: null,
      alerts: ["Catching up on an interrupted add: Failed to load model bge.gguf"],
    },
  ])("the bar says so while it runs and tells how it ended: $name", async ({ failure, told, alerts }) => {
    const bridge = await show((b) => b.on("resume_indexing", () => ({ state: "running", files: 3, chunks: 2764, failure: null })));
    startCatchUp();
    await flush();
    expect(bridge.callsOf("resume_indexing").length).toBe(1);
    expect(screen.getByRole("status").textContent).toBe("Catching up on an interrupted add: 3 files to extract and 2,764 chunks to embed…");
    const before = listings(bridge).length;
    bridge.emit("indexing_resumed", { state: "done", files: 3, chunks: 2764, failure });
    await flush();
    expect(document.querySelector(".catch-up")).toBeNull();
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(told);
    expect(failures()).toEqual(alerts);
    expect(listings(bridge).length).toBe(before + 1);
    startCatchUp(); // once per page
    expect(bridge.callsOf("resume_indexing").length).toBe(1);
  });

  it("with nothing left the bar says nothing", async () => {
    await show((b) => b.on("resume_indexing", () => ({ state: "none", files: 0, chunks: 0, failure: null })));
    startCatchUp();
    await flush();
    expect(screen.queryByRole("status")).toBeNull();
    expect(failures()).toEqual([]);
  });
});

describe("dates", () => {
  it.each([
    { name: "no fraction", text: "2024-03-05T14:07:09" },
    { name: "3 digits", text: "2024-03-05T14:07:09.123" },
    { name: "6 digits", text: "2024-03-05T14:07:09.123456" },
    { name: "9 digits", text: "2024-03-05T14:07:09.123456789" },
  ])("$name reads as March 5, 2024, 2:07:09 PM", ({ text }) => {
    const shown = formatCreated(text);
    expect(shown).toMatch(/^March 5, 2024(,| at) 2:07:09\sPM$/);
  });

  it.each([
    { name: "midnight", text: "2023-12-31T00:00:00.5", pattern: /^December 31, 2023(,| at) 12:00:00\sAM$/ },
    { name: "not a time", text: "yesterday", pattern: /^yesterday$/ },
    { name: "no such day", text: "2023-02-30T10:00:00", pattern: /^2023-02-30T10:00:00$/ },
  ])("$name", ({ text, pattern }) => {
    expect(formatCreated(text)).toMatch(pattern);
  });

  it("a row without a creation time shows the green dot and Online", async () => {
    await show((b) => b.on("get_child_files_folders", () => [row(9, "live.md", null, false, { created_at: null })]));
    expect(document.querySelector(".online-dot")).not.toBeNull();
    expect(screen.getByText("Online")).toBeTruthy();
  });
});

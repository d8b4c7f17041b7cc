// What the page keeps of indexing while it is open, wherever a run was started and whichever
// screen shows when it ends: the end of every add or resync (the documents screen that shows
// lists its folder again), what runs told that the user has not dismissed yet (a later run that
// tells nothing does not replace them), and the catch-up of what interrupted runs left, which the
// page starts once its window is up.
import { useEffect, useState } from "preact/hooks";
import { invoke, listen } from "./bridge";
import { failureText } from "./kit/Failure";

export interface CatalogueRun {
  /** The path the run was given. */
  selected: string;
  /** Whether the user started it with "Resync" on a row (else "Add Folder" or the wizard). */
  resync: boolean;
  /** The command's error text, or null when it succeeded. */
  failure: string | null;
  /** What a successful run told (a path removed because it is gone from disk), or null. */
  note?: string | null;
}

/** What a run told, kept until the user dismisses it. */
export interface Notice {
  id: number;
  selected: string;
  resync: boolean;
  kind: "failure" | "note";
  text: string;
}

/** The catch-up as the process tells it (the command resume_indexing). */
export interface CatchUp {
  state: "none" | "running" | "done";
  files: number;
  chunks: number;
  failure: string | null;
}

type Listener<T> = (value: T) => void;

class Observable<T> {
  private readonly listeners = new Set<Listener<T>>();
  constructor(private value: T) {}
  get(): T {
    return this.value;
  }
  set(value: T): void {
    this.value = value;
    for (const listener of Array.from(this.listeners)) listener(value);
  }
  subscribe(listener: Listener<T>): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

function useObservable<T>(observable: Observable<T>): T {
  const [value, setValue] = useState(observable.get());
  useEffect(() => {
    setValue(observable.get());
    return observable.subscribe(setValue);
  }, [observable]);
  return value;
}

const ended = new Set<Listener<CatalogueRun>>();
const notices = new Observable<Notice[]>([]);
const kNoCatchUp: CatchUp = { state: "none", files: 0, chunks: 0, failure: null };
const catchUp = new Observable<CatchUp>(kNoCatchUp);
let nextNotice = 1;
let catchUpAsked = false;

function keep(notice: Omit<Notice, "id">): void {
  // The same words for the same path once: the newest place in the list.
  const others = notices
    .get()
    .filter((n) => !(n.selected === notice.selected && n.resync === notice.resync && n.text === notice.text));
  notices.set([...others, { ...notice, id: nextNotice++ }]);
}

/** A run has ended: what it told is kept, and every listener hears of it. */
export function runEnded(run: CatalogueRun): void {
  const { selected, resync } = run;
  if (run.failure !== null) keep({ selected, resync, kind: "failure", text: run.failure });
  if (run.note) keep({ selected, resync, kind: "note", text: run.note });
  for (const listener of Array.from(ended)) listener(run);
}

/** Subscribes `listener` to the ends of runs; returns the function that unsubscribes. */
export function onRunEnded(listener: Listener<CatalogueRun>): () => void {
  ended.add(listener);
  return () => ended.delete(listener);
}

export function dismissNotice(id: number): void {
  notices.set(notices.get().filter((notice) => notice.id !== id));
}

/** The notices not dismissed yet, oldest first. */
export function useNotices(): Notice[] {
  return useObservable(notices);
}

export function useCatchUp(): CatchUp {
  return useObservable(catchUp);
}

function isCatchUp(value: unknown): value is CatchUp {
  const v = value as CatchUp | null;
  return v !== null && typeof v === "object" && typeof v.state === "string";
}

function plural(n: number, one: string, many: string): string {
  return `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;
}

// "3 files<files> and 2,764 chunks<chunks>", leaving out a count of none.
function counted(status: CatchUp, files = "", chunks = ""): string {
  const parts: string[] = [];
  if (status.files > 0) parts.push(plural(status.files, "file", "files") + files);
  if (status.chunks > 0) parts.push(plural(status.chunks, "chunk", "chunks") + chunks);
  return parts.join(" and ");
}

/** What the catch-up is doing, in words. */
export function catchingUpText(status: CatchUp): string {
  return `Catching up on an interrupted add: ${counted(status, " to extract", " to embed")}…`;
}

function caughtUp(status: CatchUp): void {
  catchUp.set(status);
  const run: CatalogueRun = { selected: "", resync: false, failure: null };
  if (status.failure !== null) {
    run.failure = `Catching up on an interrupted add: ${status.failure}`;
  } else {
    run.note = `Caught up on an interrupted add: the ${counted(status)} it left are indexed`;
  }
  runEnded(run);
}

/**
 * Asks the process, once per page, to catch up on what interrupted runs left (it does so only
 * once per process; a page loaded again hears how it goes). Call it once the page is up.
 */
export function startCatchUp(): void {
  if (catchUpAsked) return;
  catchUpAsked = true;
  // Listening first: the end may come before the reply.
  listen<CatchUp>("indexing_resumed", (event) => {
    if (isCatchUp(event.payload) && catchUp.get().state !== "done") caughtUp(event.payload);
  });
  invoke<CatchUp>("resume_indexing").then(
    (status) => {
      if (!isCatchUp(status) || catchUp.get().state === "done") return;
      if (status.state === "done") caughtUp(status);
      else catchUp.set(status);
    },
    (error) => console.error("Error resuming indexing:", failureText(error)),
  );
}

/** Tests only: forgets every notice, listener and the catch-up. */
export function resetCatalogueForTests(): void {
  ended.clear();
  notices.set([]);
  catchUp.set(kNoCatchUp);
  catchUpAsked = false;
}

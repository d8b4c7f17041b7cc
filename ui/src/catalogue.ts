// The end of every add or resync, wherever it was started: the documents screen that is showing
// when a run ends lists its folder again and shows the run's failure, even when the run was
// started from a screen that has been left since.

export interface CatalogueRun {
  /** The path the run was given. */
  selected: string;
  /** Whether the user started it with "Resync" on a row (else "Add Folder" or the wizard). */
  resync: boolean;
  /** The command's error text, or null when it succeeded. */
  failure: string | null;
}

type Listener = (run: CatalogueRun) => void;

const listeners = new Set<Listener>();

export function runEnded(run: CatalogueRun): void {
  for (const listener of Array.from(listeners)) listener(run);
}

/** Subscribes `listener` to the ends of runs; returns the function that unsubscribes. */
export function onRunEnded(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

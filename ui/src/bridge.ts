// The page's only way to the process: commands, events and the native open dialog, over the
// frozen object the window shell defines as window.__ZORV__. Tests put a fake in its place
// with setBridge().

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export type JsonObject = { [key: string]: unknown };

export interface Bridge {
  /** Resolves with the command's JSON result, rejects with its error string. */
  invoke(command: string, args?: JsonObject): Promise<unknown>;
  /** Subscribes to events of that name; returns the function that unsubscribes. */
  listen(event: string, callback: (event: BridgeEvent) => void): () => void;
  /** Resolves with the chosen path, a list of paths (multiple), or null when cancelled. */
  open(options: OpenOptions): Promise<string | string[] | null>;
}

declare global {
  interface Window {
    __ZORV__?: Bridge;
  }
}

const kMissing = "the application bridge is not available";

let replacement: Bridge | null = null;

/** Puts `bridge` in place of the shell's (tests); null restores the shell's. */
export function setBridge(bridge: Bridge | null): void {
  replacement = bridge;
}

function current(): Bridge | null {
  return replacement ?? window.__ZORV__ ?? null;
}

export function invoke<T = unknown>(command: string, args: JsonObject = {}): Promise<T> {
  const bridge = current();
  if (bridge === null) return Promise.reject(kMissing);
  return bridge.invoke(command, args) as Promise<T>;
}

export function listen<T = unknown>(
  event: string,
  callback: (event: BridgeEvent<T>) => void,
): () => void {
  const bridge = current();
  if (bridge === null) return () => {};
  return bridge.listen(event, callback as (event: BridgeEvent) => void);
}

export function open(options: OpenOptions): Promise<string | string[] | null> {
  const bridge = current();
  if (bridge === null) return Promise.reject(kMissing);
  return bridge.open(options);
}

/** The one path of a single-choice dialog's result, or null when none was chosen. */
export function singlePath(result: string | string[] | null): string | null {
  if (typeof result === "string") return result;
  if (Array.isArray(result) && typeof result[0] === "string") return result[0];
  return null;
}

// A stand-in for the shell's bridge: records every call, answers each command from a handler
// the test sets (a value, a promise, or a thrown error as a rejection), emits events to the
// page's listeners, and answers the open dialog from a queue.
import { act } from "@testing-library/preact";
import type { Bridge, BridgeEvent, JsonObject, OpenOptions } from "../src/bridge";
import { setBridge } from "../src/bridge";

export interface Call {
  command: string;
  args: JsonObject;
}

type Handler = (args: JsonObject) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

export class FakeBridge implements Bridge {
  readonly calls: Call[] = [];
  readonly dialogs: OpenOptions[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
  private readonly picks: (string | null | Promise<string | null>)[] = [];

  /** Installs the fake as the page's bridge. */
  static install(): FakeBridge {
    const bridge = new FakeBridge();
    setBridge(bridge);
    return bridge;
  }

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** The next open() resolves with `path` (null: the user cancelled). */
  pick(path: string | null | Promise<string | null>): this {
    this.picks.push(path);
    return this;
  }

  invoke(command: string, args: JsonObject = {}): Promise<unknown> {
    this.calls.push({ command, args: structuredClone(args) });
    const handler = this.handlers.get(command);
    if (!handler) return Promise.resolve(null);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event: string, callback: (event: BridgeEvent) => void): () => void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(callback);
    return () => this.listeners.get(event)?.delete(callback);
  }

  open(options: OpenOptions): Promise<string | string[] | null> {
    this.dialogs.push(structuredClone(options));
    return Promise.resolve(this.picks.length > 0 ? this.picks.shift()! : null);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  emit(event: string, payload: unknown): void {
    act(() => {
      for (const callback of Array.from(this.listeners.get(event) ?? [])) callback({ event, payload });
    });
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((call) => call.command === command);
  }
}

/** Lets pending promise callbacks run, inside act() so renders settle. */
export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

// Values the page keeps in local storage, each as JSON text under its key. A value is
// observable: setting it writes the text at once and tells every subscriber. A stored text that
// is not valid JSON, or not of the value's shape, reads as the default, so a damaged entry never
// stops the page from starting.
import { useEffect, useState } from "preact/hooks";

export class StoredValue<T> {
  private readonly listeners = new Set<() => void>();
  private lastText: string | null = null;
  private lastValue: T;

  constructor(
    readonly key: string,
    private readonly fallback: T,
    private readonly valid: (value: unknown) => value is T,
  ) {
    this.lastValue = fallback;
  }

  get(): T {
    let text: string | null = null;
    try {
      text = window.localStorage.getItem(this.key);
    } catch {
      return this.fallback;
    }
    if (text === null) return this.fallback;
    if (text !== this.lastText) {
      this.lastText = text;
      this.lastValue = this.decode(text);
    }
    return this.lastValue;
  }

  /** Writes `value` (undefined removes the key) and tells the subscribers. */
  set(value: T | undefined): void {
    try {
      if (value === undefined) window.localStorage.removeItem(this.key);
      else window.localStorage.setItem(this.key, JSON.stringify(value));
    } catch (error) {
      console.error(`cannot store ${this.key}:`, error);
    }
    for (const listener of Array.from(this.listeners)) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private decode(text: string): T {
    try {
      const value: unknown = JSON.parse(text);
      return this.valid(value) ? value : this.fallback;
    } catch {
      return this.fallback;
    }
  }
}

/** The value, re-rendering the component whenever it is set. */
export function useStored<T>(stored: StoredValue<T>): T {
  const [, setTick] = useState(0);
  useEffect(() => stored.subscribe(() => setTick((tick) => tick + 1)), [stored]);
  return stored.get();
}

export interface ThreadItem {
  id: string;
  first_message: string;
}

const isNumber = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);
const isArray = <T>(value: unknown): value is T[] => Array.isArray(value);

/** The first-run wizard's step (1 to 4), or 0 once it is finished. */
export const onboarding = new StoredValue<number>("onboarding", 1, isNumber);
/** The thread list as fetch_chat_threads returned it. */
export const chatList = new StoredValue<ThreadItem[]>("chatList", [], isArray<ThreadItem>);
/** The current thread's messages, then the messages sent since. */
export const activeChatMessages = new StoredValue<unknown[]>(
  "activeChatMessages",
  [],
  isArray<unknown>,
);

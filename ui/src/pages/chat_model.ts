// What the chat screen sends and receives.
import { newId } from "../ids";

/** A passage of a "citations" or "reranked" event; the screen reads `id` and `text`. */
export interface CitationRow {
  id: number;
  text: string;
  [key: string]: unknown;
}

/** The message object a question is sent as (the `chat` argument of `answer`). */
export interface ChatMessage {
  id: string;
  user_id: string;
  thread_id: string;
  message: string;
  citations: CitationRow[];
  rank_citations: CitationRow[];
  created_at: string;
}

export interface IdContext {
  threadId: string;
  /** The thread's stored messages, then those sent since. */
  messageCount: number;
  /** The thread's id was already sent as a message id: the process stores a question before
   *  anything can fail, so an id once sent is taken even when its `answer` was refused. */
  threadIdSent: boolean;
  /** The thread was chosen from the list: its row may stand for a later question, whose id
   *  names no stored thread, so the thread's own id may already be taken. */
  chosenFromList: boolean;
}

/** The first question of a fresh thread has the thread's id; every other a new one. */
export function nextMessageId(context: IdContext): string {
  const fresh = context.messageCount === 0 && !context.threadIdSent && !context.chosenFromList;
  return fresh ? context.threadId : newId();
}

export function messageFor(id: string, threadId: string, text: string, now: Date): ChatMessage {
  return {
    id,
    user_id: "",
    thread_id: threadId,
    message: text,
    citations: [],
    rank_citations: [],
    created_at: now.toISOString(),
  };
}

export function asRows(payload: unknown): CitationRow[] {
  return Array.isArray(payload) ? (payload as CitationRow[]) : [];
}

/** What an answering event carries: the id of the question it belongs to, and its data (the
 *  rows, the answer text or the failure text). */
export interface QuestionEvent {
  questionId: string;
  data: unknown;
}

/** The event's question and data, or null for a payload of any other shape. */
export function questionEvent(payload: unknown): QuestionEvent | null {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return null;
  const { question_id: questionId, data } = payload as { question_id?: unknown; data?: unknown };
  return typeof questionId === "string" ? { questionId, data } : null;
}

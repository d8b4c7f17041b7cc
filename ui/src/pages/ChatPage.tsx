// The chat screen: ask a question, then show what the process sends back as events (the found
// passages, the reranked ones and the answer); list threads, start or continue one.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "../bridge";
import { newId } from "../ids";
import { AutoGrowTextarea } from "../kit/AutoGrowTextarea";
import { Card, Divider } from "../kit/Card";
import { Failure, failureText } from "../kit/Failure";
import { ChatsIcon, CloseIcon, PaperPlaneIcon, PencilSquareIcon } from "../kit/icons";
import { Tabs } from "../kit/Tabs";
import { MarkdownAnswer } from "../markdown";
import { activeChatMessages, chatList, type ThreadItem, useStored } from "../storage";
import { asRows, type CitationRow, messageFor, nextMessageId, questionEvent } from "./chat_model";

function reloadThreads(): void {
  invoke<ThreadItem[]>("fetch_chat_threads").then(
    (threads) => chatList.set(Array.isArray(threads) ? threads : []),
    () => {},
  );
}

function loadMessages(threadId: string): void {
  invoke<unknown[]>("fetch_chat_messages", { threadId }).then(
    (messages) => activeChatMessages.set(Array.isArray(messages) ? messages : []),
    () => {},
  );
}

function Citations({ rows }: { rows: CitationRow[] }) {
  return (
    <div class="citations">
      {rows.map((row) => (
        <>
          <p class="citation">
            {String(row.id)}: {String(row.text)}
          </p>
          <hr />
        </>
      ))}
    </div>
  );
}

interface ThreadListProps {
  threads: ThreadItem[];
  onNew: () => void;
  onSelect: (thread: ThreadItem) => void;
}

function ThreadCard({ threads, onNew, onSelect }: ThreadListProps) {
  return (
    <Card class="thread-card">
      <div class="thread-header">
        <h2 class="thread-title">Chats</h2>
        <button type="button" class="icon-button" onClick={onNew}>
          <span class="sr-only">New chat</span>
          <PencilSquareIcon size={24} />
        </button>
      </div>
      <Divider />
      <ul class="thread-list">
        {threads.map((thread) => (
          <li>
            <button type="button" class="thread-row" title={thread.first_message} onClick={() => onSelect(thread)}>
              {thread.first_message}
            </button>
          </li>
        ))}
      </ul>
    </Card>
  );
}

export function ChatPage() {
  const [threadId, setThreadId] = useState(newId);
  const [chosenFromList, setChosenFromList] = useState(false);
  const [box, setBox] = useState("");
  const [question, setQuestion] = useState("");
  const [answer, setAnswer] = useState("");
  const [citations, setCitations] = useState<CitationRow[]>([]);
  const [ranked, setRanked] = useState<CitationRow[]>([]);
  const [tab, setTab] = useState("answer");
  const [panelOpen, setPanelOpen] = useState(false);
  const [failed, setFailed] = useState<string | null>(null);
  const threads = useStored(chatList);
  // Every message id sent from the screen: each is taken, answered or not.
  const sentIds = useRef(new Set<string>());
  // The id of the question shown: only its events and its failure reach the screen.
  const current = useRef<string | null>(null);
  const answerShown = useRef(false);

  useEffect(() => {
    const forCurrent = (apply: (data: unknown) => void) => (event: { payload: unknown }) => {
      const received = questionEvent(event.payload);
      if (received !== null && received.questionId === current.current) apply(received.data);
    };
    const unlisten = [
      listen("citations", forCurrent((data) => setCitations(asRows(data)))),
      listen("reranked", forCurrent((data) => setRanked(asRows(data)))),
      listen("answer", forCurrent((data) => setAnswer(typeof data === "string" ? data : ""))),
      listen("answer_failed", forCurrent((data) => setFailed(failureText(data)))),
    ];
    return () => unlisten.forEach((stop) => stop());
  }, []);

  useEffect(() => {
    reloadThreads();
    loadMessages(threadId);
  }, [threadId]);

  // Every change of the answer text reloads the thread list (not the first render: the load
  // above already covers the screen being shown).
  useEffect(() => {
    if (!answerShown.current) {
      answerShown.current = true;
      return;
    }
    reloadThreads();
  }, [answer]);

  const send = () => {
    const text = box;
    setQuestion(text);
    const id = nextMessageId({
      threadId,
      messageCount: activeChatMessages.get().length,
      threadIdSent: sentIds.current.has(threadId),
      chosenFromList,
    });
    const chat = messageFor(id, threadId, text, new Date());
    sentIds.current.add(id);
    current.current = id;
    // The process stores the question first, so a settled call, refused or not, may have
    // added a thread to the list.
    invoke("answer", { chat }).then(
      () => {
        activeChatMessages.set([...activeChatMessages.get(), chat]);
        reloadThreads();
      },
      (error) => {
        if (current.current === id) setFailed(failureText(error));
        reloadThreads();
      },
    );
    setAnswer("");
    setBox("");
    setCitations([]);
    setRanked([]);
    setFailed(null);
  };

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    // Shift+Enter adds the line break at the end, wherever the caret stands.
    if (event.shiftKey) setBox((text) => text + "\n");
    else send();
  };

  const startThread = () => {
    setThreadId(newId());
    setChosenFromList(false);
    setPanelOpen(false);
  };
  const selectThread = (thread: ThreadItem) => {
    setThreadId(thread.id);
    setChosenFromList(true);
    setAnswer("");
    setBox("");
    setCitations([]);
    setRanked([]);
    setFailed(null);
    setPanelOpen(false);
  };

  return (
    <div class="chat">
      <aside class={`thread-column${panelOpen ? " thread-column-open" : ""}`} aria-label="Chats">
        <button type="button" class="icon-button slide-close" onClick={() => setPanelOpen(false)}>
          <span class="sr-only">Close chats</span>
          <CloseIcon size={20} />
        </button>
        <ThreadCard threads={threads} onNew={startThread} onSelect={selectThread} />
      </aside>
      {panelOpen && <div class="slide-backdrop" onClick={() => setPanelOpen(false)} />}
      <div class="chat-main">
        <button type="button" class="chats-toggle" onClick={() => setPanelOpen(true)}>
          <ChatsIcon size={20} />
          <span>Chats</span>
        </button>
        <Card class="qa-card">
          <p class="question">{question}</p>
          <Failure text={failed} class="question-failure" />
          <Tabs
            selected={tab}
            onSelect={setTab}
            tabs={[
              { key: "answer", title: "Answer", panel: <MarkdownAnswer text={answer} /> },
              { key: "ranked", title: "Ranked Citations", panel: <Citations rows={ranked} /> },
              { key: "all", title: "All Citations", panel: <Citations rows={citations} /> },
            ]}
          />
          <div class="question-box">
            <AutoGrowTextarea
              class="question-input"
              value={box}
              minRows={3}
              maxRows={8}
              placeholder="Type your message here ..."
              aria-label="Question"
              onInput={(event) => setBox(event.currentTarget.value)}
              onKeyDown={onKeyDown}
            />
            <button type="button" class="send-button" onClick={send}>
              <span class="sr-only">Send</span>
              <PaperPlaneIcon size={24} />
            </button>
          </div>
        </Card>
      </div>
    </div>
  );
}

import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it } from "vitest";
import { isPageId } from "../src/ids";
import { ChatPage } from "../src/pages/ChatPage";
import { activeChatMessages } from "../src/storage";
import { deferred, FakeBridge, flush } from "./fake_bridge";

interface Sent {
  id: string;
  user_id: string;
  thread_id: string;
  message: string;
  citations: unknown[];
  rank_citations: unknown[];
  created_at: string;
}

async function show(setup?: (bridge: FakeBridge) => void) {
  const bridge = FakeBridge.install();
  bridge.on("fetch_chat_threads", () => []).on("fetch_chat_messages", () => []);
  setup?.(bridge);
  render(<ChatPage />);
  await flush();
  return bridge;
}

const box = () => screen.getByPlaceholderText("Type your message here ...") as HTMLTextAreaElement;
const type = (text: string) => fireEvent.input(box(), { target: { value: text } });
const enter = (shiftKey = false) => fireEvent.keyDown(box(), { key: "Enter", shiftKey });
const sent = (bridge: FakeBridge) => bridge.callsOf("answer").map((call) => call.args.chat as Sent);
const tab = (title: string) => fireEvent.click(screen.getByRole("tab", { name: title }));
const panel = () => screen.getByRole("tabpanel");

async function ask(text: string) {
  type(text);
  enter();
  await flush();
}

// An answering event as the process sends it: the question's id and the event's data.
const about = (question: Sent, data: unknown) => ({ question_id: question.id, data });
const failure = () => document.querySelector(".qa-card [role=alert]")?.textContent ?? null;

describe("message ids", () => {
  it("the first question of a fresh thread has the thread's id, the second a new one", async () => {
    const bridge = await show();
    await ask("first");
    await ask("second");
    const [first, second] = sent(bridge);
    expect(first.id).toBe(first.thread_id);
    expect(isPageId(first.id)).toBe(true);
    expect(second.thread_id).toBe(first.thread_id);
    expect(second.id).not.toBe(first.id);
    expect(isPageId(second.id)).toBe(true);
  });

  it("a second question sent before the first's answer returns gets a new id", async () => {
    const slow = deferred();
    const bridge = await show((b) => b.on("answer", () => slow.promise));
    await ask("first");
    await ask("second");
    const [first, second] = sent(bridge);
    expect(first.id).toBe(first.thread_id);
    expect(second.id).not.toBe(second.thread_id);
    slow.resolve(null);
    await flush();
    expect(activeChatMessages.get()).toHaveLength(2);
  });

  it.each([
    { name: "a thread's first question", messages: [{ id: "m" }] },
    { name: "a later question, whose id names no stored thread", messages: [] },
  ])("a question after selecting $name goes to that thread under a new id", async ({ messages }) => {
    const list = [{ id: "rowid000000000000000000a", first_message: "old" }];
    const bridge = await show((b) => b.on("fetch_chat_threads", () => list).on("fetch_chat_messages", () => messages));
    fireEvent.click(screen.getByText("old"));
    await flush();
    expect(bridge.callsOf("fetch_chat_messages").at(-1)!.args).toEqual({ threadId: "rowid000000000000000000a" });
    await ask("again");
    const [chat] = sent(bridge);
    expect(chat.thread_id).toBe("rowid000000000000000000a");
    expect(chat.id).not.toBe("rowid000000000000000000a");
    expect(isPageId(chat.id)).toBe(true);
  });

  it("an id whose answer was refused is not sent again: the thread goes on", async () => {
    let refuse = true;
    const bridge = await show((b) =>
      b.on("answer", () => (refuse ? Promise.reject("no embedding model file yet") : null)),
    );
    await ask("first, refused");
    refuse = false;
    await ask("second");
    await ask("third");
    const [first, second, third] = sent(bridge);
    expect(first.id).toBe(first.thread_id);
    expect(new Set([first.id, second.id, third.id]).size).toBe(3);
    expect([second.thread_id, third.thread_id]).toEqual([first.thread_id, first.thread_id]);
  });

  it("a new thread starts over with its own id", async () => {
    const bridge = await show();
    await ask("first");
    fireEvent.click(screen.getByText("New chat"));
    await flush();
    await ask("in the new thread");
    const [first, second] = sent(bridge);
    expect(second.thread_id).not.toBe(first.thread_id);
    expect(second.id).toBe(second.thread_id);
  });
});

describe("sending", () => {
  it("sends the box text exactly as typed, with the message object's keys", async () => {
    const bridge = await show();
    await ask("  two\nlines  ");
    const [chat] = sent(bridge);
    expect(Object.keys(chat)).toEqual(["id", "user_id", "thread_id", "message", "citations", "rank_citations", "created_at"]);
    expect(chat.message).toBe("  two\nlines  ");
    expect(chat.user_id).toBe("");
    expect(chat.citations).toEqual([]);
    expect(chat.rank_citations).toEqual([]);
    expect(chat.created_at).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    expect(screen.getByText(/two\s+lines/, { selector: ".question" })).toBeTruthy();
  });

  it.each([
    { name: "Enter sends and empties the box", shift: false, calls: 1, after: "" },
    { name: "Shift+Enter does not send and adds a line break at the end", shift: true, calls: 0, after: "abc\n" },
  ])("$name", async ({ shift, calls, after }) => {
    const bridge = await show();
    type("abc");
    box().setSelectionRange(1, 1); // the caret in the middle
    enter(shift);
    await flush();
    expect(bridge.callsOf("answer")).toHaveLength(calls);
    expect(box().value).toBe(after);
  });

  it("the send button sends as Enter does, an empty box included", async () => {
    const bridge = await show();
    fireEvent.click(screen.getByText("Send"));
    await flush();
    expect(sent(bridge).map((chat) => chat.message)).toEqual([""]);
  });

  it("a resolved answer appends the sent object; a rejected one does not", async () => {
    let fail = false;
    await show((b) => b.on("answer", () => (fail ? Promise.reject("duplicate id") : null)));
    await ask("kept");
    fail = true;
    await ask("refused");
    expect(activeChatMessages.get().map((m) => (m as Sent).message)).toEqual(["kept"]);
    expect(screen.getByText("refused", { selector: ".question" })).toBeTruthy();
  });
});

describe("events", () => {
  const rows = [
    { id: 7, text: "seven".repeat(200), title: "t" },
    { id: 3, text: "three" },
  ];

  it("each event replaces its tab's content, and the selected tab stays", async () => {
    const bridge = await show();
    await ask("q");
    const [question] = sent(bridge);
    tab("All Citations");
    bridge.emit("citations", about(question, rows));
    expect(panel().textContent).toContain("7: " + "seven".repeat(200));
    expect(panel().textContent).toContain("3: three");
    expect(panel().querySelectorAll("hr")).toHaveLength(2);
    tab("Ranked Citations");
    bridge.emit("reranked", about(question, [rows[1]]));
    expect(panel().textContent).toBe("3: three");
    bridge.emit("reranked", about(question, []));
    expect(panel().textContent).toBe("");
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Ranked Citations");
  });

  it("an answer event shows the answer as Markdown and reloads the thread list", async () => {
    const bridge = await show();
    await ask("q");
    const before = bridge.callsOf("fetch_chat_threads").length;
    bridge.emit("answer", about(sent(bridge)[0], "It opens at **six**."));
    await flush();
    expect(panel().querySelector("strong")!.textContent).toBe("six");
    expect(bridge.callsOf("fetch_chat_threads").length).toBe(before + 1);
  });

  it("sending clears the tabs, which reloads the thread list when an answer was shown", async () => {
    const bridge = await show((b) => b.on("answer", () => deferred().promise));
    await ask("first");
    bridge.emit("answer", about(sent(bridge)[0], "old answer"));
    bridge.emit("citations", about(sent(bridge)[0], rows));
    await flush();
    const before = bridge.callsOf("fetch_chat_threads").length;
    await ask("next");
    expect(panel().textContent).toBe("");
    tab("All Citations");
    expect(panel().textContent).toBe("");
    expect(bridge.callsOf("fetch_chat_threads").length).toBe(before + 1);
  });

  it("only the current question's events are shown", async () => {
    const bridge = await show((b) => b.on("answer", () => deferred().promise));
    await ask("earlier");
    await ask("later");
    const [earlier, later] = sent(bridge);
    const shown = () => ({ answer: panel().textContent!.trim(), question: screen.getByText(/earlier|later/, { selector: ".question" }).textContent });
    bridge.emit("answer", about(later, "the later answer"));
    bridge.emit("answer", about(earlier, "the earlier answer, arriving last"));
    bridge.emit("answer_failed", about(earlier, "the earlier question failed"));
    await flush();
    expect(shown()).toEqual({ answer: "the later answer", question: "later" });
    expect(failure()).toBeNull();
    tab("All Citations");
    bridge.emit("citations", about(earlier, rows));
    expect(panel().textContent).toBe("");
    bridge.emit("citations", about(later, [rows[1]]));
    expect(panel().textContent).toBe("3: three");
  });

  it.each([
    { name: "no question id", payload: (_: Sent) => "a bare answer" },
    { name: "no question sent from the screen", payload: (_: Sent) => ({ question_id: "someone-else", data: "x" }) },
    { name: "an id that is not text", payload: (_: Sent) => ({ question_id: 7, data: "x" }) },
  ])("an event with $name is not shown", async ({ payload }) => {
    const bridge = await show((b) => b.on("answer", () => deferred().promise));
    await ask("q");
    bridge.emit("answer", payload(sent(bridge)[0]));
    await flush();
    expect(panel().textContent).toBe("");
  });

  it("leaving the screen drops the subscriptions", async () => {
    const bridge = FakeBridge.install();
    const view = render(<ChatPage />);
    await flush();
    expect(bridge.listenerCount("answer")).toBe(1);
    expect(bridge.listenerCount("answer_failed")).toBe(1);
    view.unmount();
    expect(bridge.listenerCount("answer")).toBe(0);
    expect(bridge.listenerCount("answer_failed")).toBe(0);
  });
});

describe("failures", () => {
  it("a refused question shows the command's text on the card; the next question clears it", async () => {
    let refuse = true;
    const bridge = await show((b) => b.on("answer", () => (refuse ? Promise.reject("the embedding model file is missing") : null)));
    await ask("refused");
    expect(failure()).toBe("the embedding model file is missing");
    expect(screen.getByText("refused", { selector: ".question" })).toBeTruthy();
    refuse = false;
    await ask("accepted");
    expect(failure()).toBeNull();
    expect(sent(bridge)).toHaveLength(2);
  });

  it("a failure after the citations shows its reason and keeps the citations", async () => {
    const bridge = await show();
    await ask("q");
    const [question] = sent(bridge);
    bridge.emit("citations", about(question, [{ id: 3, text: "three" }]));
    bridge.emit("answer_failed", about(question, "reranking failed: 401 invalid api key"));
    await flush();
    expect(failure()).toBe("reranking failed: 401 invalid api key");
    tab("All Citations");
    expect(panel().textContent).toBe("3: three");
  });

  it("a refused answer of an earlier question shows nothing on the later one", async () => {
    const first = deferred();
    let calls = 0;
    await show((b) => b.on("answer", () => (++calls === 1 ? first.promise : deferred().promise)));
    await ask("earlier");
    await ask("later");
    first.reject("the earlier one failed");
    await flush();
    expect(failure()).toBeNull();
  });

  it("selecting a thread clears a shown failure", async () => {
    await show((b) => b.on("fetch_chat_threads", () => [{ id: "t1", first_message: "row" }]).on("answer", () => Promise.reject("refused")));
    await ask("q");
    expect(failure()).toBe("refused");
    fireEvent.click(screen.getByText("row"));
    await flush();
    expect(failure()).toBeNull();
  });

  it("a settled question reloads the thread list, refused or not", async () => {
    let refuse = true;
    const bridge = await show((b) => b.on("answer", () => (refuse ? Promise.reject("refused") : null)));
    const before = bridge.callsOf("fetch_chat_threads").length;
    await ask("refused, but stored");
    expect(bridge.callsOf("fetch_chat_threads").length).toBe(before + 1);
    refuse = false;
    await ask("answered");
    expect(bridge.callsOf("fetch_chat_threads").length).toBe(before + 2);
  });
});

describe("threads", () => {
  it("the stored list shows before the fetch returns, then the fetched one", async () => {
    window.localStorage.setItem("chatList", JSON.stringify([{ id: "a", first_message: "from the last run" }]));
    const threads = deferred();
    await show((b) => b.on("fetch_chat_threads", () => threads.promise));
    expect(screen.getByText("from the last run")).toBeTruthy();
    threads.resolve([{ id: "b", first_message: "fetched" }]);
    await flush();
    expect(screen.queryByText("from the last run")).toBeNull();
    expect(screen.getByText("fetched")).toBeTruthy();
  });

  it("a failed fetch keeps the stored list and messages", async () => {
    window.localStorage.setItem("chatList", JSON.stringify([{ id: "a", first_message: "kept" }]));
    window.localStorage.setItem("activeChatMessages", JSON.stringify([{ id: "x" }]));
    await show((b) => b.on("fetch_chat_threads", () => Promise.reject("db")).on("fetch_chat_messages", () => Promise.reject("db")));
    expect(screen.getByText("kept")).toBeTruthy();
    expect(activeChatMessages.get()).toEqual([{ id: "x" }]);
  });

  it("selecting a thread clears the tabs but keeps the shown question", async () => {
    const bridge = await show((b) => b.on("fetch_chat_threads", () => [{ id: "t1", first_message: "row" }]));
    await ask("shown question");
    bridge.emit("answer", about(sent(bridge)[0], "some answer"));
    fireEvent.click(screen.getByText("row"));
    await flush();
    expect(panel().textContent).toBe("");
    expect(screen.getByText("shown question", { selector: ".question" })).toBeTruthy();
  });

  it("the slide-over panel opens from its button and closes on a choice", async () => {
    await show((b) => b.on("fetch_chat_threads", () => [{ id: "t1", first_message: "row" }]));
    const column = document.querySelector(".thread-column")!;
    expect(column.classList.contains("thread-column-open")).toBe(false);
    fireEvent.click(screen.getByText("Chats", { selector: ".chats-toggle span" }));
    expect(column.classList.contains("thread-column-open")).toBe(true);
    fireEvent.click(screen.getByText("row"));
    expect(column.classList.contains("thread-column-open")).toBe(false);
  });
});

// A loopback stand-in for the hosted OpenAI-compatible chat-completion service. It tells the two
// requests of a question apart by their prompt: the reranking one lists the passages as
// " _______ \nid:<id>" blocks and is answered in the reranker's JSON form, scoring the passages
// with `scores` in the order they were sent (the rest 0); any other request gets `answer(ids)`,
// where `ids` are the ids of the passages in its prompt. A request whose prompt `refuse` answers
// with a refusal ({ status, message }) gets that HTTP status and an error body in the service's
// form instead. It only listens on 127.0.0.1.
import { createServer } from "node:http";

const kPassageId = /\n _______ \nid:(-?\d+)/g;

/** The passage ids in a prompt, in order. */
export function passageIds(prompt) {
  return [...String(prompt).matchAll(kPassageId)].map((match) => Number(match[1]));
}

function completion(id, content) {
  return {
    id: `chatcmpl-${id}`,
    object: "chat.completion",
    model: "llama3-70b-8192",
    choices: [{ index: 0, finish_reason: "stop", message: { role: "assistant", content } }],
  };
}

export async function startFakeChatServer({ scores, answer, refuse = () => null }) {
  const requests = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      let parsed = null;
      try {
        parsed = JSON.parse(body);
      } catch {
        // kept as null: the test reports the request it could not read
      }
      const prompt = parsed?.messages?.map((message) => message.content).join("\n") ?? "";
      const ids = passageIds(prompt);
      const reranking = parsed?.response_format?.type === "json_object";
      requests.push({
        url: request.url,
        authorization: request.headers.authorization ?? "",
        body: parsed,
        kind: reranking ? "rerank" : "answer",
        ids,
      });
      const refusal = refuse(prompt);
      if (refusal) {
        response.writeHead(refusal.status, { "content-type": "application/json" });
        response.end(JSON.stringify({ error: { message: refusal.message, type: "invalid_request_error" } }));
        return;
      }
      const content = reranking
        ? JSON.stringify({ data: ids.map((id, i) => ({ id, score: scores[i] ?? 0 })), error: "" })
        : answer(ids);
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify(completion(requests.length, content)));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    // The path ends in "/openai/v1", as the hosted service's base address does.
    url: `http://127.0.0.1:${port}/openai/v1`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A loopback stand-in for the hosted OpenAI-compatible chat-completion service: the first
// request of a question is the reranking (answered with the given scores as JSON), the next
// the answer. It only listens on 127.0.0.1 and serves until closed.
import { createServer } from "node:http";

export async function startFakeChatServer({ scores, answer }) {
  const requests = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      requests.push({ url: request.url, body });
      const reranking = requests.length % 2 === 1;
      const content = reranking ? JSON.stringify({ scores }) : answer;
      response.writeHead(200, { "content-type": "application/json" });
      response.end(
        JSON.stringify({
          id: `fake-${requests.length}`,
          object: "chat.completion",
          model: "llama3-70b-8192",
          choices: [{ index: 0, finish_reason: "stop", message: { role: "assistant", content } }],
        }),
      );
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/v1`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A small client of the W3C WebDriver protocol, enough to drive the application's window
// through WebKitGTK's driver (WebKitWebDriver): it starts the driver, opens a session that
// launches the executable with the automation flag, and offers the commands the tests use.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

const kElement = "element-6066-11e4-a52e-4f735466cecf";

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ""}`);
    this.code = value?.error;
  }
}

export class Driver {
  /** Starts WebKitWebDriver with `cwd` and `env` (the launched executable inherits both). */
  static async start({ cwd, env, log }) {
    const port = await freePort();
    const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      cwd,
      env,
      stdio: ["ignore", log ?? "ignore", log ?? "ignore"],
    });
    const driver = new Driver(`http://127.0.0.1:${port}`, child);
    const deadline = Date.now() + 20_000;
    for (;;) {
      try {
        const status = await driver.request("GET", "/status");
        if (status?.ready !== false) return driver;
      } catch (error) {
        if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
        if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer: ${error.message}`);
      }
      await sleep(100);
    }
  }

  constructor(base, child) {
    this.base = base;
    this.child = child;
    this.session = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(60_000),
    });
    const reply = await response.json().catch(() => ({}));
    if (!response.ok) throw new WebDriverError(response.status, reply.value);
    return reply.value;
  }

  /** Opens a session: the driver launches `binary` with `args`. */
  async newSession(binary, args) {
    const value = await this.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
      },
    });
    this.session = value.sessionId;
    return value;
  }

  cmd(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body);
  }

  async stop() {
    try {
      if (this.session) await this.cmd("DELETE", "");
    } catch {
      // The application may be gone already.
    }
    this.session = null;
    if (this.child.exitCode === null) {
      this.child.kill("SIGTERM");
      await Promise.race([new Promise((r) => this.child.once("exit", r)), sleep(5000)]);
      if (this.child.exitCode === null) this.child.kill("SIGKILL");
    }
  }

  url() {
    return this.cmd("GET", "/url");
  }
  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }
  setWindowRect(width, height) {
    return this.cmd("POST", "/window/rect", { width, height });
  }
  async screenshot() {
    return Buffer.from(await this.cmd("GET", "/screenshot"), "base64");
  }
  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  alertText() {
    return this.cmd("GET", "/alert/text");
  }
  acceptAlert() {
    return this.cmd("POST", "/alert/accept", {});
  }

  async find(css) {
    const value = await this.cmd("POST", "/element", { using: "css selector", value: css });
    return value[kElement];
  }
  async findAll(css) {
    const values = await this.cmd("POST", "/elements", { using: "css selector", value: css });
    return values.map((value) => value[kElement]);
  }
  async byText(css, text) {
    const xpathText = JSON.stringify(text);
    const ids = await this.findAll(css);
    for (const id of ids) {
      if ((await this.text(id)).trim() === text) return id;
    }
    throw new Error(`no ${css} reads ${xpathText}`);
  }
  async click(id) {
    try {
      return await this.cmd("POST", `/element/${id}/click`, {});
    } catch (error) {
      if (error.code !== "element click intercepted") throw error;
      // Say what lies over the element's centre.
      const over = await this.execute(
        `const r = arguments[0].getBoundingClientRect();
         return JSON.stringify({ rect: [r.x, r.y, r.width, r.height], at: document
           .elementsFromPoint(r.x + r.width / 2, r.y + r.height / 2)
           .slice(0, 3).map((e) => e.tagName + "." + (e.getAttribute("class") ?? "")) });`,
        [{ [kElement]: id }],
      );
      throw new Error(`${error.message} ${over}`);
    }
  }
  type(id, text) {
    return this.cmd("POST", `/element/${id}/value`, { text });
  }
  clear(id) {
    return this.cmd("POST", `/element/${id}/clear`, {});
  }
  text(id) {
    return this.cmd("GET", `/element/${id}/text`);
  }
  property(id, name) {
    return this.cmd("GET", `/element/${id}/property/${name}`);
  }

  /** Waits until `probe` resolves to a value other than undefined, null or false. */
  async until(what, probe, timeoutMs = 20_000) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        const value = await probe();
        if (value !== undefined && value !== null && value !== false) return value;
      } catch (error) {
        last = error;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
      await sleep(100);
    }
  }
}

// The user's first run, end to end, in the real application window: the wizard (each step fitting
// a 1024×700 window), a first file added before the embedding model is there, a question asked
// before any key is stored (refused where it was asked, with nothing sent), a key stored in the
// keychain, the data folder, a question asked before the model is there (both failures shown, and
// the next question in the thread going through once the model is in place), adding and browsing
// documents, a folder whose files could not be read telling so on their rows after leaving
// Documents and coming back, the not-found screen, questions answered through a loopback fake of
// the hosted chat service (embedded by the generated model run.sh makes), a refusal of that
// service shown with its reason, a changed file answered from its new text after Resync, a copy
// of a folder still cited once the original's file is deleted, and a restart that catches up on
// chunks left without vectors.
// Pickers are answered by the shell's scripted picker (ZORV_TEST_PICKS, honoured only under
// "--automation"). Screenshots of every screen and wizard step, at 1200×800 and 1400×900, and of
// the wizard steps at 1024×700.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { startFakeChatServer } from "./fake_chat_server.mjs";
import { Driver } from "./webdriver.mjs";

const work = process.env.ZORV_E2E_WORK;
const artefacts = process.env.ZORV_E2E_ARTEFACTS;
const executable = process.env.ZORV_EXECUTABLE;
const picks = join(work ?? "", "picks");
// The generated embedding model, and where the application looks for it (run.sh).
const stagedModel = process.env.ZORV_E2E_MODEL;
const modelTarget = process.env.ZORV_E2E_MODEL_TARGET;
const kSizes = [
  [1200, 800],
  [1400, 900],
];

// Both hosted services' base addresses point at the loopback fake (answers go to Groq's).
const kChatAddressVariables = ["ZORV_GROQ_API_BASE", "ZORV_OPENAI_API_BASE"];
// Reranking scores by the order the passages were sent: above 6.5 is kept, so the ranked
// citations are the first and second passages, in that order.
const kScores = [9, 7.5, 2];
// A question naming this is refused by the fake service, as a retired model's are.
const kRefusedTopic = "retired model";
const kRefusal = "The model `llama3-70b-8192` has been decommissioned and is no longer supported.";

// The catalogue leaves out files of 2000 bytes or less, so each fixture is longer.
function markdown(title, sentence) {
  const paragraph = Array.from({ length: 40 }, (_, i) => `${sentence} (${i + 1})`).join(" ");
  return `# ${title}\n\n${paragraph}\n\n${paragraph}\n\n${paragraph}\n`;
}

function makeDocuments() {
  const docs = join(work, "docs");
  mkdirSync(join(docs, "sub"), { recursive: true });
  writeFileSync(join(docs, "notes.md"), markdown("Notes", "The harbour opens at six in the morning."));
  writeFileSync(join(docs, "sub", "inner.md"), markdown("Inner", "Tides are highest in spring."));
  mkdirSync(join(work, "single"), { recursive: true });
  writeFileSync(join(work, "single", "welcome-notes.md"), markdown("Welcome", "A first document."));
  mkdirSync(join(work, "datafolder"), { recursive: true });
  return docs;
}

/** The next native dialog answers with `paths` (none: cancelled). */
function pick(...paths) {
  writeFileSync(picks, paths.join("\n") + "\n");
}

describe("first run", { skip: !work || !executable || !stagedModel ? "run through ui/e2e/run.sh" : false }, () => {
  let driver;
  let docs;
  let chat;

  const settled = () =>
    driver.until("fonts and pictures", () =>
      driver.execute(
        // check() is true only once the face itself has loaded; status alone is "loaded" before
        // the first text asks for it.
        "document.fonts.load('16px \"IBM Plex Mono\"');" +
          "return document.fonts.status === 'loaded' && document.fonts.check('16px \"IBM Plex Mono\"')" +
          " && [...document.images].every((i) => i.complete && i.naturalWidth > 0);",
      ),
    );

  async function shoot(name) {
    for (const [width, height] of kSizes) {
      await driver.setWindowRect(width, height);
      await driver.until(`a ${width}px wide page`, () =>
        driver.execute(`return window.innerWidth === ${width};`),
      );
      await settled();
      // Pictures decoded and two frames painted, so the first screenshot is not taken blank.
      await driver.executeAsync(
        "const done = arguments[arguments.length - 1];" +
          "Promise.all([...document.images].map((i) => i.decode().catch(() => {})))" +
          ".then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));",
      );
      await sleep(350); // transitions (slide-over, progress) come to rest
      writeFileSync(join(artefacts, `${name}-${width}x${height}.png`), await driver.screenshot());
    }
    await driver.setWindowRect(1200, 800);
    await driver.until("the default size", () => driver.execute("return window.innerWidth === 1200;"));
    await sleep(350);
  }

  // At 1024×700 the step scrolls inside the window and the footer stays in view: nothing runs
  // past the right edge, and the step's button can be scrolled to, clear of the footer.
  async function fitsSmallWindow(name, button) {
    await driver.setWindowRect(1024, 700);
    await driver.until("a 1024×700 page", () =>
      driver.execute("return window.innerWidth === 1024 && window.innerHeight === 700;"),
    );
    await settled();
    const fit = await driver.execute(
      `const body = document.querySelector(".wizard-body");
       const footer = document.querySelector(".wizard-footer");
       const button = [...body.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]);
       if (!button) return { button: "missing" };
       button.scrollIntoView({ block: "nearest" });
       const b = button.getBoundingClientRect();
       const f = footer.getBoundingClientRect();
       const rightmost = Math.max(...[...body.querySelectorAll("*")].map((e) => e.getBoundingClientRect().right));
       const over = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
       return {
         pageWidth: document.documentElement.scrollWidth <= innerWidth,
         withinRightEdge: rightmost <= innerWidth,
         footerInWindow: f.top >= 0 && f.bottom <= innerHeight,
         buttonAboveFooter: b.top >= 0 && b.bottom <= f.top,
         buttonOnTop: over !== null && over.closest("button") === button,
       };`,
      [button],
    );
    assert.deepEqual(
      fit,
      { pageWidth: true, withinRightEdge: true, footerInWindow: true, buttonAboveFooter: true, buttonOnTop: true },
      `${name} at 1024×700`,
    );
    await sleep(350);
    writeFileSync(join(artefacts, `${name}-1024x700.png`), await driver.screenshot());
    await driver.execute('document.querySelector(".wizard-body").scrollTop = 0;');
    await driver.setWindowRect(1200, 800);
    await driver.until("the default size", () => driver.execute("return window.innerWidth === 1200;"));
  }

  const bodyText = () => driver.execute("return document.body.innerText;");
  const waitText = (text) =>
    driver.until(`"${text}" on the screen`, async () => (await bodyText()).includes(text));
  const texts = (css) =>
    driver.execute(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent.trim());`);
  const clickText = async (css, text) => driver.click(await driver.byText(css, text));
  // Clicks the tab until the page shows it selected: a click that lands while the screen
  // re-renders for a new question is not lost.
  const selectTab = (title) =>
    driver.until(`the ${title} tab`, async () => {
      await clickText("[role=tab]", title);
      const selected = await driver.execute("return document.querySelector('[role=tab][aria-selected=true]')?.textContent;");
      return selected?.includes(title);
    });

  // Starts the application in a new WebDriver session (again, for a restart).
  async function startApplication() {
    const log = openSync(join(work, "driver.log"), "a");
    const env = { ...process.env, ZORV_TEST_PICKS: picks };
    for (const variable of kChatAddressVariables) env[variable] = chat.url;
    driver = await Driver.start({ cwd: process.cwd(), env, log });
    await driver.newSession(executable, ["--automation"]);
    await driver.setWindowRect(1200, 800);
  }

  before(async () => {
    docs = makeDocuments();
    chat = await startFakeChatServer({
      scores: kScores,
      answer: (ids) => `The harbour opens at **six** in the morning [${ids[0]}].`,
      refuse: (prompt) => (prompt.includes(kRefusedTopic) ? { status: 400, message: kRefusal } : null),
    });
    await startApplication();
  });

  after(async () => {
    await driver?.stop();
    await chat?.close();
  });

  it("first start shows the wizard's first step without the icon bar", async () => {
    await waitText("Welcome to Zorv (:Velmora)");
    assert.equal(await driver.execute("return document.querySelector('.icon-bar') === null;"), true);
    assert.deepEqual(await texts(".footer-title"), ["Getting Started"]);
    assert.equal(await driver.execute("return document.querySelector('.progress-fill').style.width;"), "0%");
    await shoot("wizard-1-getting-started");
    await fitsSmallWindow("wizard-1-getting-started", "Add First Document");
  });

  it("step 2 refuses to go on until a file is picked", async () => {
    await clickText("button", "Add First Document");
    await waitText("Add a file or choose one from below");
    await shoot("wizard-2-add-files");
    await fitsSmallWindow("wizard-2-add-files", "Complete Next Step while File indexes");
    await clickText("button", "Complete Next Step while File indexes");
    assert.equal(await driver.until("the message box", () => driver.alertText()), "Please select a file");
    await driver.acceptAlert();
    assert.deepEqual(await texts(".footer-title"), ["Add Files"]);
  });

  it("Add File sends the picked file, shows its name, and why it could not be indexed yet", async () => {
    pick(join(work, "single", "welcome-notes.md"));
    await driver.click(await driver.find(".add-file"));
    await driver.until("the picked name", async () => (await texts(".picked-name"))[0] === "welcome-notes.md");
    // No embedding model yet: the add fails, and says so on the step.
    const [failure] = await driver.until(
      "the add's failure",
      async () => {
        const shown = await texts(".wizard-body [role=alert]");
        return shown.length > 0 && shown;
      },
      120_000,
    );
    assert.ok(failure.length > 0, "the command's text is shown");
    await shoot("wizard-2-add-files-picked");
    await clickText("button", "Complete Next Step while File indexes");
    await waitText("Browser Extensions (Available June,2024)");
    await shoot("wizard-3-browser-extensions");
    await fitsSmallWindow("wizard-3-browser-extensions", "Next");
    await clickText("button", "Next");
    await waitText("Research Flows");
    assert.equal(await driver.execute("return document.querySelector('.progress-fill').style.width;"), "100%");
    await shoot("wizard-4-pick-flows");
    await fitsSmallWindow("wizard-4-pick-flows", "Next");
  });

  it("the last step shows the chat screen with the icon bar", async () => {
    await clickText("button", "Next");
    await driver.until("the chat screen", () => driver.execute("return document.querySelector('.qa-card') !== null;"));
    assert.equal(await driver.execute("return localStorage.getItem('onboarding');"), "0");
    assert.equal(await driver.execute("return document.querySelector('.icon-bar') !== null;"), true);
    await shoot("chat");
    await driver.setWindowRect(1200, 800);
    await driver.click(await driver.find(".chats-toggle"));
    await driver.until("the thread panel", () =>
      driver.execute("return document.querySelector('.thread-column-open') !== null;"),
    );
    await sleep(300);
    writeFileSync(join(artefacts, "chat-threads-slide-over-1200x800.png"), await driver.screenshot());
    await driver.click(await driver.find(".slide-close"));
    await driver.until("the panel closed", () =>
      driver.execute("return getComputedStyle(document.querySelector('.thread-column')).visibility === 'hidden';"),
    );
  });

  it("a question asked before any key is stored is refused at once, saying where to add one; nothing is sent", async () => {
    await driver.type(await driver.find(".question-input"), "Is there a key yet?\uE007");
    const refused = await driver.until("the refusal", async () => (await texts(".qa-card [role=alert]"))[0], 60_000);
    assert.equal(refused, 'No API key is stored for Groq: add one in Settings, under "Groq API key"');
    assert.equal(chat.requests.length, 0, "the chat service received nothing");
    await shoot("chat-no-key");
  });

  it("settings stores a key in the keychain and shows the chosen data folder", async () => {
    await driver.click(await driver.find('a.bar-link[href="/settings"]'));
    await waitText("Data Folders");
    const keyFields = async () => driver.findAll(".key-input");
    const [openaiField, groqField] = await keyFields();
    assert.equal(await driver.property(groqField, "type"), "password");
    assert.equal(await driver.property(groqField, "value"), "");
    await driver.type(groqField, " gsk-e2e-key ");
    const [, groqUpdate] = await driver.findAll(".text-button");
    await driver.click(groqUpdate);
    assert.equal(await driver.property(openaiField, "value"), "");

    assert.deepEqual(await texts(".folder-path"), [join(work, "data", "zorv")], "where the data lives");
    pick(join(work, "datafolder"));
    await clickText(".blue-button", "Update");
    await driver.until("the chosen folder", async () => (await texts(".folder-chosen"))[0]?.endsWith(join(work, "datafolder")));
    const config = JSON.parse(readFileSync(join(process.cwd(), "config.json"), "utf8"));
    assert.equal(config.database_location, join(work, "datafolder"));

    // Shown again, the screen tells how the stored key ends, and never holds the key.
    await driver.click(await driver.find('a.bar-link[href="/"]'));
    await driver.click(await driver.find('a.bar-link[href="/settings"]'));
    await driver.until("the stored key's end", async () =>
      (await texts(".key-state")).join("|") === "No key stored|A key ending in “…key ” is stored",
    );
    for (const field of await keyFields()) assert.equal(await driver.property(field, "value"), "");
    assert.ok(!(await driver.execute("return document.documentElement.outerHTML;")).includes("gsk-e2e-key"));
    // The data stays in the application's own folder; the choice is shown as recorded.
    assert.deepEqual(await texts(".folder-path"), [join(work, "data", "zorv")]);
    assert.match((await texts(".folder-chosen"))[0], new RegExp(`${join(work, "datafolder")}$`));
    await shoot("settings");
  });

  it("a question refused for want of the model shows why; the next one in the thread goes through", async () => {
    await driver.click(await driver.find('a.bar-link[href="/"]'));
    const box = await driver.find(".question-input");
    await driver.type(box, "Is the model there yet?\uE007");
    const refused = await driver.until("the refusal", async () => (await texts(".qa-card [role=alert]"))[0], 60_000);
    assert.ok(refused.length > 0, "the command's text is shown");
    await shoot("chat-refused");
    const stored = () => driver.execute("return JSON.parse(localStorage.getItem('activeChatMessages') ?? '[]');");
    assert.deepEqual(await stored(), [], "a refused question is not kept on the page");

    renameSync(stagedModel, modelTarget);
    await driver.type(await driver.find(".question-input"), "And now?\uE007");
    // Accepted questions are kept on the page; a reused id would be refused by the catalogue.
    const [accepted] = await driver.until("the accepted question", async () => {
      const messages = await stored();
      return messages.length === 1 && messages;
    }, 120_000);
    assert.equal(accepted.message, "And now?");
    assert.notEqual(accepted.id, accepted.thread_id, "the thread's own id went with the refused question");
    assert.deepEqual(await texts(".qa-card [role=alert]"), []);
  });

  it("documents lists the added file, adds a folder and browses it", async () => {
    await driver.click(await driver.find('a.bar-link[href="/documents"]'));
    await driver.until("the wizard's file", async () => (await texts(".file-name")).includes("welcome-notes.md"), 60_000);
    pick(docs);
    await clickText("button", "Add Folder");
    await driver.until("the added folder", async () => (await texts(".file-name")).includes("docs"), 60_000);
    await shoot("documents");

    const openRow = async (name) => {
      const rows = await driver.findAll(".file-names");
      for (const row of rows) {
        if ((await driver.text(row)).split("\n")[0].trim() === name) return driver.click(row);
      }
      throw new Error(`no row ${name}`);
    };
    await openRow("docs");
    await driver.until("the folder's children", async () => {
      const names = await texts(".file-name");
      return names.includes("notes.md") && names.includes("sub");
    });
    assert.deepEqual(await texts(".crumb-entry"), ["docs"]);
    await openRow("sub");
    await driver.until("the sub-folder's children", async () => (await texts(".file-name")).includes("inner.md"));
    assert.deepEqual(await texts(".crumb-entry"), ["docs", "sub"]);
    await shoot("documents-folder");
    await driver.click(await driver.find(".menu-button"));
    await driver.until("the row menu", () => driver.execute("return document.querySelector('[role=menu]') !== null;"));
    await sleep(200);
    writeFileSync(join(artefacts, "documents-menu-1200x800.png"), await driver.screenshot());
    assert.deepEqual(await texts("[role=menuitem]"), ["Resync, inner.md", "Message, inner.md"]);
    await driver.click(await driver.find("[role=menuitem]"));

    await clickText(".crumb-entry", "docs");
    await driver.until("the first entry's folder", async () => (await texts(".crumb-entry")).length === 1);
    await driver.click(await driver.find(".crumb-home"));
    await driver.until("the top level", async () => {
      const names = await texts(".file-name");
      return (await texts(".crumb-entry")).length === 0 && names.includes("docs") && names.includes("welcome-notes.md");
    });
  });

  it("a folder's files that could not be read say why on their rows, also after leaving Documents and coming back", async () => {
    const broken = join(work, "broken");
    mkdirSync(broken, { recursive: true });
    writeFileSync(join(broken, "broken.docx"), "not a zip archive ".repeat(200));
    writeFileSync(join(broken, "plain.txt"), "plain text, which is not read. ".repeat(100));
    await driver.click(await driver.find('a.bar-link[href="/documents"]'));
    pick(broken);
    await clickText("button", "Add Folder");
    const told = () => texts(".documents > .notice [role=alert]");
    await driver.until("the add's answer", async () => (await told()).some((t) => t.includes("broken.docx")), 120_000);
    const answer = (await told()).find((t) => t.includes("broken.docx"));
    assert.match(answer, /^1 file could not be extracted \(".*broken\.docx": /);
    assert.match(answer, /1 file was not read: its type is not one that is read \(".*plain\.txt": text\/plain\)/);

    const states = async () => {
      const rows = await driver.findAll(".file-names");
      for (const row of rows) {
        if ((await driver.text(row)).split("\n")[0].trim() === "broken") await driver.click(row);
      }
      await driver.until("the folder's rows", async () => (await texts(".file-name")).includes("broken.docx"));
      return driver.execute(
        `return Object.fromEntries([...document.querySelectorAll(".file-row")].map((r) =>
           [r.querySelector(".file-name").textContent, r.querySelector(".file-state")?.textContent ?? null]));`,
      );
    };
    const expected = (shown) => {
      assert.match(shown["broken.docx"], /^Could not be extracted: .*(zip|ZIP)/);
      assert.equal(shown["plain.txt"], "Not read: only Markdown, PDF, DOCX, EPUB and HTML files are read");
    };
    expected(await states());
    await shoot("documents-failed-rows");

    // Elsewhere and back: the answer and the rows still tell it.
    await driver.click(await driver.find('a.bar-link[href="/"]'));
    await driver.until("the chat screen", () => driver.execute("return document.querySelector('.qa-card') !== null;"));
    await driver.click(await driver.find('a.bar-link[href="/documents"]'));
    await driver.until("the top level", async () => (await texts(".file-name")).includes("broken"), 60_000);
    assert.ok((await told()).includes(answer), "the add's answer is still shown");
    expected(await states());

    // Dismissed, what the runs told goes; the rows keep their state.
    while ((await driver.findAll(".notice-dismiss")).length > 0) {
      await driver.click((await driver.findAll(".notice-dismiss"))[0]);
    }
    assert.deepEqual(await texts("[role=alert]"), []);
    expected(await states());
    await driver.click(await driver.find(".crumb-home"));
  });

  it("a path with no screen shows the not-found page inside the layout", async () => {
    await driver.click(await driver.find('a.bar-link[href="/projects"]'));
    await waitText("Page not found");
    assert.equal(await driver.execute("return document.querySelector('.icon-bar') !== null;"), true);
    await shoot("not-found");
  });

  it("a question shows its citations, ranked citations and the answer", async () => {
    await driver.click(await driver.find('a.bar-link[href="/"]'));
    const requestsBefore = chat.requests.length;
    const box = await driver.find(".question-input");
    await driver.type(box, "When does the harbour open?\uE007"); // Enter sends
    // Rows read "<id>: <text>"; the id is what the services were sent.
    const shownIds = async () => (await texts(".citation")).map((row) => Number(row.split(":")[0]));
    await selectTab("All Citations");
    await driver.until("all citations", async () => (await texts(".citation")).length > 0, 60_000);
    await driver.until("the answer request", () => chat.requests.slice(requestsBefore).some((r) => r.kind === "answer"), 60_000);
    const cited = await shownIds();
    // At least three, so one passage is scored below the bar and left out of the ranked ones.
    assert.ok(cited.length >= 3 && cited.length <= 10, `the ten nearest at most: ${cited}`);
    assert.ok((await texts(".citation")).some((row) => row.includes("harbour")), "the asked document is cited");

    const [rerank, answer, ...more] = chat.requests.slice(requestsBefore);
    assert.deepEqual([rerank.kind, answer.kind, more.length], ["rerank", "answer", 0]);
    for (const request of [rerank, answer]) {
      assert.equal(request.url, "/openai/v1/chat/completions");
      assert.equal(request.body.model, "llama3-70b-8192");
      assert.match(request.authorization, /^Bearer +gsk-e2e-key *$/, "the key set on the settings screen");
      assert.match(request.body.messages[0].content, /When does the harbour open\?/);
    }
    assert.deepEqual(rerank.ids, cited, "every citation was sent for reranking, in the order shown");
    const ranked = cited.slice(0, 2);
    assert.deepEqual(answer.ids, ranked, "only the passages scored above 6.5 reach the answer");

    await selectTab("Answer");
    await driver.until("the answer", async () => (await bodyText()).includes(`in the morning [${ranked[0]}]`));
    assert.equal(await driver.execute("return document.querySelector('[role=tabpanel] strong')?.textContent;"), "six");
    await selectTab("Ranked Citations");
    await driver.until("ranked citations", async () => (await texts(".citation")).length > 0);
    assert.deepEqual(await shownIds(), ranked);
    await shoot("chat-answered");
    // The question is stored: a thread row stands for it.
    await driver.until("the thread row", async () => (await texts(".thread-row")).includes("When does the harbour open?"));
  });

  it("a refusal of the hosted service shows its reason; the next question in the thread is answered", async () => {
    const requestsBefore = chat.requests.length;
    await driver.type(await driver.find(".question-input"), `Does the ${kRefusedTopic} still answer?\uE007`);
    await selectTab("All Citations");
    await driver.until("the citations", async () => (await texts(".citation")).length > 0, 60_000);
    const reason = await driver.until("the reason", async () => (await texts(".qa-card [role=alert]"))[0], 60_000);
    assert.ok(reason.includes(kRefusal), `the service's own words are shown: ${reason}`);
    assert.ok(chat.requests.slice(requestsBefore).every((r) => r.kind === "rerank"), "no answer was asked for");
    await shoot("chat-service-refused");

    await driver.type(await driver.find(".question-input"), "When does the harbour open?\uE007");
    await selectTab("Answer");
    await driver.until("the next answer", async () => (await bodyText()).includes("in the morning ["), 60_000);
    assert.deepEqual(await texts(".qa-card [role=alert]"), []);
    const messages = await driver.execute("return JSON.parse(localStorage.getItem('activeChatMessages') ?? '[]');");
    const asked = messages.slice(-2).map((m) => [m.message, m.thread_id]);
    assert.deepEqual(
      asked.map(([text]) => text),
      [`Does the ${kRefusedTopic} still answer?`, "When does the harbour open?"],
    );
    assert.equal(new Set(messages.map((m) => m.thread_id)).size, 1, "one thread throughout");
  });

  // The catalogue's row of `name` in `folder`, as the documents screen reads it (null: none).
  const catalogued = (folder, name) =>
    driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__ZORV__.invoke("get_child_files_folders", { path: arguments[0] })
         .then((rows) => done(rows.find((r) => r.name === arguments[1]) ?? null), () => done(null));`,
      [folder, name],
    );

  // Resync of the top-level row `name` on the documents screen.
  async function resync(name) {
    await driver.click(await driver.find('a.bar-link[href="/documents"]'));
    await driver.until("the top level", async () => (await texts(".file-name")).includes(name), 60_000);
    const names = await texts(".file-name");
    const menus = await driver.findAll(".menu-button");
    await driver.click(menus[names.indexOf(name)]);
    await driver.until("the row menu", () => driver.execute("return document.querySelector('[role=menu]') !== null;"));
    assert.deepEqual(await texts("[role=menuitem]"), [`Resync, ${name}`, `Message, ${name}`]);
    await driver.click(await driver.find("[role=menuitem]"));
  }

  // Asks `question` on the chat screen until a citation holds `expected` (embedding may end a
  // little after the catalogue's rows have settled); returns the last citations shown.
  async function citationsFor(question, expected) {
    await driver.click(await driver.find('a.bar-link[href="/"]'));
    const ask = async () => {
      await driver.type(await driver.find(".question-input"), `${question}\uE007`);
      await selectTab("All Citations");
      return driver.until("the citations", async () => {
        const rows = await texts(".citation");
        return rows.length > 0 && rows;
      }, 60_000);
    };
    let rows = await ask();
    for (let i = 0; i < 20 && !rows.some((row) => row.includes(expected)); i++) {
      await sleep(1000);
      rows = await ask();
    }
    return rows;
  }

  it("a changed file is answered from its new text after Resync", async () => {
    const notes = join(docs, "notes.md");
    const before = await catalogued(docs, "notes.md");
    assert.ok(before, "notes.md is catalogued");
    writeFileSync(notes, markdown("Notes", "The lighthouse keeper rings the bell at noon."));

    await resync("docs");
    // The run has taken the new contents once the row tells of them and its status settled.
    await driver.until(
      "notes.md re-indexed",
      async () => {
        const now = await catalogued(docs, "notes.md");
        const changed = ["hash", "size", "updated_at"].some((field) => now?.[field] !== before[field]);
        return now && changed && now.to_scan === before.to_scan;
      },
      120_000,
    );
    assert.deepEqual(await texts("[role=alert]"), []);

    const rows = await citationsFor("When does the lighthouse keeper ring the bell?", "lighthouse keeper rings the bell");
    assert.ok(rows.some((row) => row.includes("lighthouse keeper rings the bell")), "the new text is cited");
    assert.ok(!rows.some((row) => row.includes("The harbour opens at six")), "the old text is gone");
  });

  it("a copy of a folder still cites a text after the original's file is deleted", async () => {
    const copy = join(work, "docs-copy");
    cpSync(docs, copy, { recursive: true });
    await driver.click(await driver.find('a.bar-link[href="/documents"]'));
    pick(copy);
    await clickText("button", "Add Folder");
    await driver.until(
      "the copy's notes.md indexed",
      async () => (await catalogued(copy, "notes.md"))?.to_scan === "ContentWritten",
      120_000,
    );

    unlinkSync(join(docs, "notes.md"));
    await resync("docs");
    await driver.until("the original's notes.md gone", async () => (await catalogued(docs, "notes.md")) === null, 120_000);
    assert.ok(await catalogued(copy, "notes.md"), "the copy's row stays");

    const rows = await citationsFor("When does the lighthouse keeper ring the bell?", "lighthouse keeper rings the bell");
    assert.ok(rows.some((row) => row.includes("lighthouse keeper rings the bell")), "the copy's text is cited");
  });

  it("a restart catches up on the chunks an interrupted add left without vectors and says so", async () => {
    await driver.stop();
    // As an add killed before its embedding leaves them: chunks stored, no vector table.
    const catalogue = join(work, "data", "zorv", "database.db");
    const sql = (query) => execFileSync("sqlite3", [catalogue, query], { encoding: "utf8" }).trim();
    sql("UPDATE content SET status = 'InitialWrite'");
    rmSync(join(work, "data", "zorv", "vectordb.vrell"), { recursive: true, force: true });
    const waiting = Number(sql("SELECT count(*) FROM content"));
    assert.ok(waiting > 0);

    await startApplication();
    await driver.until("the chat screen", () => driver.execute("return document.querySelector('.qa-card') !== null;"), 60_000);
    await driver.click(await driver.find('a.bar-link[href="/documents"]'));
    const told = `Caught up on an interrupted add: the ${waiting.toLocaleString("en-US")} ${waiting === 1 ? "chunk" : "chunks"} it left are indexed`;
    await driver.until("the catch-up's end", async () => (await texts(".documents [role=status]")).includes(told), 120_000);
    await shoot("documents-caught-up");
    assert.equal(Number(sql("SELECT count(*) FROM content WHERE status = 'InitialWrite'")), 0);

    const rows = await citationsFor("When does the lighthouse keeper ring the bell?", "lighthouse keeper rings the bell");
    assert.ok(rows.some((row) => row.includes("lighthouse keeper rings the bell")), "the text is found again");
  });
});

import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { onboarding } from "../src/storage";
import { progressPercent } from "../src/wizard/data";
import { deferred, FakeBridge, flush } from "./fake_bridge";

async function show(step?: number, setup?: (bridge: FakeBridge) => void) {
  if (step !== undefined) window.localStorage.setItem("onboarding", JSON.stringify(step));
  const bridge = FakeBridge.install();
  setup?.(bridge);
  render(<App />);
  await flush();
  return bridge;
}

const title = () => document.querySelector(".footer-title")!.textContent;
const width = () => (document.querySelector(".progress-fill") as HTMLElement).style.width;
const footer = (name: string) => screen.getByText(name, { selector: ".footer-step" });
const next = async (label: string) => {
  fireEvent.click(screen.getByText(label, { selector: "button" }));
  await flush();
};

describe("steps", () => {
  it.each([
    { step: 1, title: "Getting Started", width: "0%", done: ["Getting Started"] },
    { step: 2, title: "Add Files", width: "33.3%", done: ["Getting Started", "Add Files"] },
    { step: 3, title: "Brower Extensions", width: "66.7%", done: ["Getting Started", "Add Files", "Brower Extensions"] },
    { step: 4, title: "Pick Flows", width: "100%", done: ["Getting Started", "Add Files", "Brower Extensions", "Pick Flows"] },
  ])("step $step: title, progress $width, indigo titles up to it", async ({ step, title: expected, width: w, done }) => {
    await show(step);
    expect(title()).toBe(expected);
    expect(`${Math.round(parseFloat(width()) * 10) / 10}%`).toBe(w);
    const indigo = Array.from(document.querySelectorAll(".footer-step-done")).map((e) => e.textContent);
    expect(indigo).toEqual(done);
  });

  it("progress is (step - 1) / 3 of the track", () => {
    expect([1, 2, 3, 4].map((step) => Math.round(progressPercent(step) * 10) / 10)).toEqual([0, 33.3, 66.7, 100]);
  });

  it("moves forward, writes each step, and finishes on the chat screen", async () => {
    await show(undefined, (b) => b.pick("/docs/report.pdf"));
    expect(screen.getByText("Welcome to Zorv (:Velmora)")).toBeTruthy();
    await next("Add First Document");
    expect(onboarding.get()).toBe(2);
    fireEvent.click(document.querySelector(".add-file")!);
    await flush();
    await next("Complete Next Step while File indexes");
    expect(onboarding.get()).toBe(3);
    expect(screen.getByText("Browser Extensions (Available June,2024)")).toBeTruthy();
    await next("Next");
    expect(onboarding.get()).toBe(4);
    expect(screen.getAllByText("Available July 2024")).toHaveLength(4);
    await next("Next");
    expect(window.localStorage.getItem("onboarding")).toBe("0");
    expect(document.querySelector(".qa-card")).not.toBeNull();
    expect(document.querySelector(".icon-bar")).not.toBeNull();
  });

  it.each([
    { name: "a later step's title does nothing", click: "Pick Flows", after: 3 },
    { name: "the current step's title stays", click: "Brower Extensions", after: 3 },
    { name: "an earlier step's title goes back", click: "Getting Started", after: 1 },
  ])("on step 3, $name", async ({ click, after }) => {
    await show(3);
    fireEvent.click(footer(click));
    await flush();
    expect(onboarding.get()).toBe(after);
  });

  it.each([
    { stored: 7, click: "Getting Started", after: 1 },
    { stored: 7, click: "Add Files", after: 2 },
    { stored: 7, click: "Brower Extensions", after: 3 },
    { stored: 7, click: "Pick Flows", after: 4 },
    { stored: -2, click: "Pick Flows", after: 4 },
    { stored: 2.5, click: "Brower Extensions", after: 3 },
  ])("a stored step $stored names no step: step 1 is shown and $click leads to step $after", async ({ stored, click, after }) => {
    await show(stored);
    expect(title()).toBe("Getting Started");
    fireEvent.click(footer(click));
    await flush();
    expect(onboarding.get()).toBe(after);
    expect(title()).toBe(click);
  });
});

describe("Add Files", () => {
  it("refuses to go on without a file", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    await show(2);
    await next("Complete Next Step while File indexes");
    expect(alert).toHaveBeenCalledWith("Please select a file");
    expect(onboarding.get()).toBe(2);
  });

  it("picks one file with the filters in order, shows its last segment and sends the whole path", async () => {
    const adding = deferred();
    const bridge = await show(2, (b) => b.pick("/home/me/My Papers/attention.pdf").on("add_parent_folder", () => adding.promise));
    // Only the types whose text is read.
    expect(screen.getByText("* PDF, DOCX, MD, EPUB, HTML")).toBeTruthy();
    fireEvent.click(document.querySelector(".add-file")!);
    await flush();
    expect(bridge.dialogs).toEqual([
      {
        directory: false,
        multiple: false,
        filters: [
          { name: "PDF", extensions: ["pdf"] },
          { name: "DOCX", extensions: ["docx"] },
          { name: "MD", extensions: ["md", "markdown"] },
          { name: "EPUB", extensions: ["epub"] },
          { name: "HTML", extensions: ["html", "htm"] },
        ],
      },
    ]);
    expect(bridge.callsOf("add_parent_folder").map((c) => c.args)).toEqual([{ selected: "/home/me/My Papers/attention.pdf" }]);
    expect(document.querySelector(".picked-name")!.textContent).toBe("attention.pdf");
    adding.resolve(null);
    await flush();
    expect(document.querySelector(".picked-name")!.textContent).toBe("attention.pdf");
  });

  it("a cancelled dialog shows no name and sends nothing", async () => {
    const bridge = await show(2, (b) => b.pick(null));
    fireEvent.click(document.querySelector(".add-file")!);
    await flush();
    expect(document.querySelector(".picked-name")).toBeNull();
    expect(bridge.callsOf("add_parent_folder")).toEqual([]);
  });

  it.each([
    { tile: "OpenAI vs NYT", address: /^https:\/\/.+\.pdf$/ },
    { tile: "Transformers Paper", address: /^https:\/\// },
    { tile: "Sale", address: /^#$/ },
  ])("the $tile tile shows its title at once and sends its address", async ({ tile, address }) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const download = deferred();
    const bridge = await show(2, (b) => b.on("add_demo_file", () => download.promise));
    fireEvent.click(screen.getByText(tile));
    expect(document.querySelector(".picked-name")!.textContent).toBe(tile);
    const [call] = bridge.callsOf("add_demo_file");
    expect(String(call.args.selected)).toMatch(address);
    download.reject("Failed to download the file");
    await flush();
    expect(errors).toHaveBeenCalledWith("Failed to download the file");
    expect(document.querySelector(".picked-name")!.textContent).toBe(tile);
  });

  it.each([
    { name: "a picked file", act: () => fireEvent.click(document.querySelector(".add-file")!), command: "add_parent_folder", text: "1 file could not be extracted; the reasons are in the log file app.log" },
    { name: "a demo tile", act: () => fireEvent.click(screen.getByText("Sale", { selector: ".tile-title" })), command: "add_demo_file", text: "Failed to download the file: # is no address" },
  ])("a failed add of $name shows the command's text on the step; the next pick clears it", async ({ act, command, text }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let refuse = true;
    await show(2, (b) => b.pick("/docs/a.pdf").pick("/docs/a.pdf").on(command, () => (refuse ? Promise.reject(text) : null)));
    act();
    await flush();
    expect(document.querySelector(".wizard-body [role=alert]")!.textContent).toBe(text);
    refuse = false;
    act();
    await flush();
    expect(document.querySelector(".wizard-body [role=alert]")).toBeNull();
  });

  it.each([
    { name: "a demo tile whose download failed", pickTile: true, file: "a.pdf", refused: "Failed to download the file: 404" },
    { name: "a demo tile that was added", pickTile: true, file: "a.pdf", refused: null },
    { name: "a picked file that could not be added", pickTile: false, file: "a.pdf", refused: "1 file could not be extracted" },
    {
      name: "a picked file whose type is not read",
      pickTile: false,
      file: "notes.txt",
      refused:
        '1 file was not read: its type is not one that is read ("/docs/notes.txt": text/plain); Markdown, PDF, DOCX, EPUB and HTML files are read',
    },
    { name: "a picked file that was added", pickTile: false, file: "a.pdf", refused: null },
  ])("$name keeps its name and gets the check only once added", async ({ pickTile, file, refused }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const adding = deferred();
    const command = pickTile ? "add_demo_file" : "add_parent_folder";
    await show(2, (b) => b.pick(`/docs/${file}`).on(command, () => adding.promise));
    if (pickTile) fireEvent.click(screen.getByText("OpenAI vs NYT", { selector: ".tile-title" }));
    else fireEvent.click(document.querySelector(".add-file")!);
    await flush();
    const check = () => document.querySelector(".add-file .check-green");
    expect(document.querySelector(".picked-name")!.textContent).toBe(pickTile ? "OpenAI vs NYT" : file);
    expect(check()).toBeNull();
    if (refused === null) adding.resolve(null);
    else adding.reject(refused);
    await flush();
    expect(document.querySelector(".picked-name")!.textContent).toBe(pickTile ? "OpenAI vs NYT" : file);
    expect(check() !== null).toBe(refused === null);
    expect(document.querySelector(".wizard-body [role=alert]")?.textContent ?? null).toBe(refused);
  });

  it("leaving the step drops the shown name", async () => {
    await show(2);
    fireEvent.click(screen.getByText("Sale"));
    await flush();
    fireEvent.click(footer("Getting Started"));
    await flush();
    await next("Add First Document");
    expect(document.querySelector(".picked-name")).toBeNull();
  });

  it("shows the five demo tiles in order with bundled pictures", async () => {
    await show(2);
    const tiles = Array.from(document.querySelectorAll(".demo-tile"));
    expect(tiles.map((t) => t.querySelector(".tile-title")!.textContent)).toEqual([
      "OpenAI vs NYT",
      "Ozempic effects",
      "Transformers Paper",
      "F1 2023 Rules",
      "Sale",
    ]);
    for (const t of tiles) expect(t.querySelector("img")!.getAttribute("src")).toMatch(/^\/[a-z0-9]+\.(png|jpg)$/);
  });
});

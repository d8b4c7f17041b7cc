import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { SettingsPage } from "../src/pages/SettingsPage";
import { FakeBridge, flush } from "./fake_bridge";

// What get_api_key tells the page of a stored key: whether there is one and how it ends.
const kKeys: Record<string, { stored: boolean; last_four: string }> = {
  groq: { stored: true, last_four: "groq" },
  openai: { stored: true, last_four: "enai" },
};
const kFolders = { chosen: null as string | null, used: "/home/me/.local/share/zorv" };

async function show(setup?: (bridge: FakeBridge) => void) {
  const bridge = FakeBridge.install();
  bridge
    .on("get_api_key", (args) => kKeys[String(args.system)] ?? { stored: false, last_four: "" })
    .on("get_database_path", () => kFolders);
  setup?.(bridge);
  render(<SettingsPage />);
  await flush();
  return bridge;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const rowOf = (label: string) => field(label).closest(".settings-row")!;
const updateOf = (label: string) => rowOf(label).querySelector("button")!;
const stateOf = (label: string) => rowOf(label).querySelector(".key-state")!.textContent;
const alertIn = (element: Element) => element.querySelector("[role=alert]")?.textContent ?? null;
const folderRow = () => document.querySelector(".settings-folder")!.closest(".settings-row")!;
const folderShown = () => document.querySelector(".folder-path")!.textContent;

function consoleSpies() {
  return (["log", "info", "warn", "error", "debug"] as const).map((name) =>
    vi.spyOn(console, name).mockImplementation(() => {}),
  );
}

describe("keys", () => {
  it("shows how each stored key ends, never a key in a field, and writes none to the console", async () => {
    const spies = consoleSpies();
    const bridge = await show();
    expect(bridge.callsOf("get_api_key").map((c) => c.args.system)).toEqual(["groq", "openai"]);
    for (const [label, end] of [["Groq API key", "groq"], ["Open AI API key", "enai"]]) {
      expect(field(label).type).toBe("password");
      expect(field(label).value).toBe("");
      expect(stateOf(label)).toContain(`…${end}`);
    }
    fireEvent.input(field("Groq API key"), { target: { value: "typed-key" } });
    expect(field("Groq API key").type).toBe("password");
    fireEvent.click(updateOf("Groq API key"));
    await flush();
    const logged = JSON.stringify(spies.flatMap((spy) => spy.mock.calls));
    expect(logged).not.toContain("typed-key");
  });

  it.each([
    { name: "no key stored", reply: { stored: false, last_four: "" }, state: "No key stored" },
    { name: "a key too short to show its end", reply: { stored: true, last_four: "" }, state: "A key is stored" },
    { name: "a reply of another shape", reply: "gsk-whole-key", state: "No key stored" },
  ])("$name", async ({ reply, state }) => {
    const spies = consoleSpies();
    await show((b) => b.on("get_api_key", () => reply));
    expect(stateOf("Groq API key")).toBe(state);
    expect(field("Groq API key").value).toBe("");
    expect(document.body.textContent).not.toContain("gsk-whole-key");
    expect(spies.every((spy) => spy.mock.calls.length === 0)).toBe(true);
  });

  it.each([
    { name: "an empty field makes no call", label: "Groq API key", text: "", calls: [] as object[] },
    { name: "spaces are kept", label: "Groq API key", text: "  gsk-1  ", calls: [{ apikey: "  gsk-1  ", system: "groq" }] },
    { name: "the OpenAI row stores under openai", label: "Open AI API key", text: "sk-2", calls: [{ apikey: "sk-2", system: "openai" }] },
  ])("Update: $name", async ({ label, text, calls }) => {
    const bridge = await show((b) => b.on("get_api_key", () => ({ stored: false, last_four: "" })));
    fireEvent.input(field(label), { target: { value: text } });
    fireEvent.click(updateOf(label));
    await flush();
    expect(bridge.callsOf("set_api_key").map((c) => c.args)).toEqual(calls);
  });

  it("a stored key shows its new end; a refused one shows the keychain's text on its row", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let stored = { stored: false, last_four: "" };
    let refuse = false;
    await show((b) =>
      b
        .on("get_api_key", (args) => (args.system === "groq" ? stored : { stored: false, last_four: "" }))
        .on("set_api_key", (args) => {
          if (refuse) return Promise.reject("the keychain is locked");
          stored = { stored: true, last_four: String(args.apikey).slice(-4) };
          return args.system;
        }),
    );
    fireEvent.input(field("Groq API key"), { target: { value: "gsk-new-7f3a" } });
    fireEvent.click(updateOf("Groq API key"));
    await flush();
    expect(stateOf("Groq API key")).toContain("…7f3a");
    expect(alertIn(rowOf("Groq API key"))).toBeNull();
    refuse = true;
    fireEvent.input(field("Groq API key"), { target: { value: "gsk-other-0000" } });
    fireEvent.click(updateOf("Groq API key"));
    await flush();
    expect(alertIn(rowOf("Groq API key"))).toBe("the keychain is locked");
    expect(stateOf("Groq API key")).toContain("…7f3a");
    expect(field("Groq API key").value).toBe("gsk-other-0000");
    expect(alertIn(rowOf("Open AI API key"))).toBeNull();
  });

  it("a rejected Groq load stops the key loading and says so on the console and the screen", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = await show((b) => b.on("get_api_key", () => Promise.reject("keychain locked")));
    expect(bridge.callsOf("get_api_key")).toHaveLength(1);
    expect(field("Groq API key").value).toBe("");
    expect(field("Open AI API key").value).toBe("");
    expect(errors).toHaveBeenCalledWith("Error fetching api key path:", "keychain locked");
    expect(screen.getByRole("alert").textContent).toBe("keychain locked");
  });
});

describe("data folder", () => {
  it("shows the folder where the data lives, and a recorded choice beside it", async () => {
    await show();
    expect(folderShown()).toBe("/home/me/.local/share/zorv");
    expect(document.querySelector(".folder-chosen")).toBeNull();
    document.body.innerHTML = "";
    await show((b) => b.on("get_database_path", () => ({ chosen: "/mnt/big", used: "/home/me/.local/share/zorv" })));
    expect(folderShown()).toBe("/home/me/.local/share/zorv");
    expect(document.querySelector(".folder-chosen")!.textContent).toContain("/mnt/big");
  });

  it("a rejected load leaves it empty, with the console message and the text on the row", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await show((b) => b.on("get_database_path", () => Promise.reject("database_location key not found")));
    expect(folderShown()).toBe("");
    expect(errors).toHaveBeenCalledWith("Error fetching database path:", "database_location key not found");
    expect(alertIn(folderRow())).toBe("database_location key not found");
  });

  it.each([
    { name: "a chosen folder is stored and shown as read back", pick: "/new/place", fails: false, calls: [{ selected: "/new/place" }], chosen: "/new/place", failure: null },
    { name: "a failed update shows why and keeps what is stored", pick: "/new/place", fails: true, calls: [{ selected: "/new/place" }], chosen: null, failure: "Read-only file system" },
    { name: "a cancelled dialog changes nothing", pick: null, fails: false, calls: [], chosen: null, failure: null },
  ])("$name", async ({ pick, fails, calls, chosen, failure }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let stored: string | null = null;
    const bridge = await show((b) => {
      b.pick(pick);
      b.on("get_database_path", () => ({ chosen: stored, used: "/home/me/.local/share/zorv" }));
      b.on("set_database_path", (args) => {
        if (fails) return Promise.reject("Read-only file system");
        stored = String(args.selected);
        return null;
      });
    });
    fireEvent.click(screen.getByText("Update", { selector: ".blue-button" }));
    await flush();
    expect(bridge.dialogs).toEqual([{ directory: true, multiple: false }]);
    expect(bridge.callsOf("set_database_path").map((c) => c.args)).toEqual(calls);
    expect(folderShown()).toBe("/home/me/.local/share/zorv");
    const shownChoice = document.querySelector(".folder-chosen")?.textContent ?? null;
    if (chosen === null) expect(shownChoice).toBeNull();
    else expect(shownChoice).toContain(chosen);
    expect(alertIn(folderRow())).toBe(failure);
  });
});

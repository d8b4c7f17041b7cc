import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { SettingsPage } from "../src/pages/SettingsPage";
import { FakeBridge, flush } from "./fake_bridge";

const kKeys: Record<string, string> = { groq: "gsk-secret-groq", openai: "sk-secret-openai" };

async function show(setup?: (bridge: FakeBridge) => void) {
  const bridge = FakeBridge.install();
  bridge.on("get_api_key", (args) => kKeys[String(args.system)] ?? "").on("get_database_path", () => "/data/WXQ");
  setup?.(bridge);
  render(<SettingsPage />);
  await flush();
  return bridge;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const updateOf = (label: string) => field(label).parentElement!.querySelector("button")!;

function consoleSpies() {
  return (["log", "info", "warn", "error", "debug"] as const).map((name) =>
    vi.spyOn(console, name).mockImplementation(() => {}),
  );
}

describe("keys", () => {
  it("loads both keys into masked fields and writes neither to the console", async () => {
    const spies = consoleSpies();
    const bridge = await show();
    expect(bridge.callsOf("get_api_key").map((c) => c.args.system)).toEqual(["groq", "openai"]);
    for (const [label, key] of [["Groq API key", kKeys.groq], ["Open AI API key", kKeys.openai]]) {
      expect(field(label).type).toBe("password");
      expect(field(label).value).toBe(key);
    }
    fireEvent.input(field("Groq API key"), { target: { value: "typed-key" } });
    expect(field("Groq API key").type).toBe("password");
    fireEvent.click(updateOf("Groq API key"));
    await flush();
    const logged = JSON.stringify(spies.flatMap((spy) => spy.mock.calls));
    for (const key of [kKeys.groq, kKeys.openai, "typed-key"]) expect(logged).not.toContain(key);
  });

  it("with no keys stored the fields stay empty and nothing reaches the console", async () => {
    const spies = consoleSpies();
    await show((b) => b.on("get_api_key", () => ""));
    expect(field("Groq API key").value).toBe("");
    expect(field("Open AI API key").value).toBe("");
    expect(spies.every((spy) => spy.mock.calls.length === 0)).toBe(true);
  });

  it.each([
    { name: "an empty field makes no call", label: "Groq API key", text: "", calls: [] as object[] },
    { name: "spaces are kept", label: "Groq API key", text: "  gsk-1  ", calls: [{ apikey: "  gsk-1  ", system: "groq" }] },
    { name: "the OpenAI row stores under openai", label: "Open AI API key", text: "sk-2", calls: [{ apikey: "sk-2", system: "openai" }] },
  ])("Update: $name", async ({ label, text, calls }) => {
    const bridge = await show((b) => b.on("get_api_key", () => ""));
    fireEvent.input(field(label), { target: { value: text } });
    fireEvent.click(updateOf(label));
    await flush();
    expect(bridge.callsOf("set_api_key").map((c) => c.args)).toEqual(calls);
  });

  it("a rejected Groq load stops the key loading and says so on the console", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = await show((b) => b.on("get_api_key", () => Promise.reject("keychain locked")));
    expect(bridge.callsOf("get_api_key")).toHaveLength(1);
    expect(field("Groq API key").value).toBe("");
    expect(field("Open AI API key").value).toBe("");
    expect(errors).toHaveBeenCalledWith("Error fetching api key path:", "keychain locked");
  });
});

describe("data folder", () => {
  it("shows the folder, or stays empty and says why", async () => {
    await show();
    expect(screen.getByText("/data/WXQ")).toBeTruthy();
  });

  it("a rejected load leaves it empty with the console message", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await show((b) => b.on("get_database_path", () => Promise.reject("no config")));
    expect(document.querySelector(".folder-path")!.textContent).toBe("");
    expect(errors).toHaveBeenCalledWith("Error fetching database path:", "no config");
  });

  it.each([
    { name: "a chosen folder is stored and shown", pick: "/new/place", fails: false, calls: [{ selected: "/new/place" }], shown: "/new/place" },
    { name: "a failed update still shows the chosen folder", pick: "/new/place", fails: true, calls: [{ selected: "/new/place" }], shown: "/new/place" },
    { name: "a cancelled dialog changes nothing", pick: null, fails: false, calls: [], shown: "/data/WXQ" },
  ])("$name", async ({ pick, fails, calls, shown }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = await show((b) => {
      b.pick(pick);
      if (fails) b.on("set_database_path", () => Promise.reject("read-only"));
    });
    fireEvent.click(screen.getByText("Update", { selector: ".blue-button" }));
    await flush();
    expect(bridge.dialogs).toEqual([{ directory: true, multiple: false }]);
    expect(bridge.callsOf("set_database_path").map((c) => c.args)).toEqual(calls);
    expect(document.querySelector(".folder-path")!.textContent).toBe(shown);
  });
});

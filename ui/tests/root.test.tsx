import { render, screen } from "@testing-library/preact";
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { App } from "../src/App";
import { onboarding } from "../src/storage";
import { FakeBridge, flush } from "./fake_bridge";

function showAt(path: string, stored?: string) {
  window.history.replaceState(null, "", path);
  if (stored !== undefined) window.localStorage.setItem("onboarding", stored);
  FakeBridge.install();
  return render(<App />);
}

const wizardShown = () => document.querySelector(".wizard") !== null;
const iconBar = () => document.querySelector(".icon-bar") !== null;

describe("root switch", () => {
  it.each([
    { name: "absent key", stored: undefined, wizard: true, title: "Getting Started" },
    { name: "step 1", stored: "1", wizard: true, title: "Getting Started" },
    { name: "step 2", stored: "2", wizard: true, title: "Add Files" },
    { name: "step 3", stored: "3", wizard: true, title: "Brower Extensions" },
    { name: "step 4", stored: "4", wizard: true, title: "Pick Flows" },
    { name: "finished", stored: "0", wizard: false, title: null },
    { name: "a step that does not exist", stored: "9", wizard: true, title: "Getting Started" },
    { name: "invalid JSON", stored: "{not json", wizard: true, title: "Getting Started" },
    { name: "JSON of another type", stored: '"0"', wizard: true, title: "Getting Started" },
  ])("$name", async ({ stored, wizard, title }) => {
    showAt("/", stored);
    await flush();
    expect(wizardShown()).toBe(wizard);
    expect(iconBar()).toBe(!wizard);
    if (title !== null) expect(document.querySelector(".footer-title")!.textContent).toBe(title);
  });

  it("shows the wizard on every path until it is finished", () => {
    showAt("/settings");
    expect(wizardShown()).toBe(true);
  });

  it("setting the step to 0 shows the chat screen at once, without a reload", async () => {
    showAt("/");
    expect(wizardShown()).toBe(true);
    act(() => onboarding.set(0));
    await flush();
    expect(wizardShown()).toBe(false);
    expect(document.querySelector(".qa-card")).not.toBeNull();
  });
});

describe("routes", () => {
  it.each([
    { path: "/", screen: ".qa-card" },
    { path: "/index.html", screen: ".qa-card" },
    { path: "/documents", screen: ".documents" },
    { path: "/settings", screen: ".settings" },
    { path: "/projects", screen: ".not-found" },
    { path: "/agents", screen: ".not-found" },
    { path: "/no/such/page", screen: ".not-found" },
  ])("$path shows $screen inside the layout", async ({ path, screen: selector }) => {
    showAt(path, "0");
    await flush();
    expect(document.querySelector(selector)).not.toBeNull();
    expect(iconBar()).toBe(true);
  });

  it("the icon bar's links change the screen without a reload", async () => {
    showAt("/", "0");
    await flush();
    act(() => screen.getByText("Documents", { selector: ".sr-only" }).closest("a")!.click());
    await flush();
    expect(window.location.pathname).toBe("/documents");
    expect(document.querySelector(".documents")).not.toBeNull();
  });

  it("the not-found page links home with a plain link", async () => {
    showAt("/projects", "0");
    await flush();
    expect(screen.getByText("Page not found")).toBeTruthy();
    expect(screen.getByText("Sorry, we couldn’t find the page you’re looking for.")).toBeTruthy();
    const link = screen.getByText("Back to home").closest("a")!;
    expect(link.getAttribute("href")).toBe("/");
    expect(link.querySelector('[aria-hidden="true"]')!.textContent).toBe("←");
  });
});

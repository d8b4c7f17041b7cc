import { cleanup } from "@testing-library/preact";
import { afterEach, vi } from "vitest";
import { setBridge } from "../src/bridge";
import { resetCatalogueForTests } from "../src/catalogue";

// Every test starts on "/" with empty storage and the real (absent) bridge.
afterEach(() => {
  cleanup();
  setBridge(null);
  resetCatalogueForTests();
  window.localStorage.clear();
  window.history.replaceState(null, "", "/");
  vi.restoreAllMocks();
  vi.useRealTimers();
});

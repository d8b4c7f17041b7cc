import { afterEach, describe, expect, it, vi } from "vitest";
import { type Bridge, invoke, listen, open, setBridge, singlePath } from "../src/bridge";

function shellBridge(): Bridge & { [k: string]: ReturnType<typeof vi.fn> } {
  return {
    invoke: vi.fn(() => Promise.resolve("result")),
    listen: vi.fn(() => () => {}),
    open: vi.fn(() => Promise.resolve("/chosen")),
  } as never;
}

describe("bridge", () => {
  afterEach(() => {
    delete window.__ZORV__;
  });

  it("goes to the shell's object, with an empty argument object by default", async () => {
    const shell = shellBridge();
    window.__ZORV__ = shell;
    await expect(invoke("get_database_path")).resolves.toBe("result");
    expect(shell.invoke).toHaveBeenCalledWith("get_database_path", {});
    await invoke("get_api_key", { system: "groq" });
    expect(shell.invoke).toHaveBeenLastCalledWith("get_api_key", { system: "groq" });
    const callback = () => {};
    listen("answer", callback);
    expect(shell.listen).toHaveBeenCalledWith("answer", callback);
    await expect(open({ directory: true, multiple: false })).resolves.toBe("/chosen");
  });

  it("without the shell, calls reject with a clear message and listening is a no-op", async () => {
    await expect(invoke("fetch_chat_threads")).rejects.toBe("the application bridge is not available");
    await expect(open({})).rejects.toBe("the application bridge is not available");
    expect(listen("answer", () => {})).toBeTypeOf("function");
  });

  it("a bridge put in place takes the shell's place until removed", async () => {
    const shell = shellBridge();
    const fake = shellBridge();
    window.__ZORV__ = shell;
    setBridge(fake);
    await invoke("greet", { name: "x" });
    expect(fake.invoke).toHaveBeenCalled();
    expect(shell.invoke).not.toHaveBeenCalled();
    setBridge(null);
    await invoke("greet", { name: "x" });
    expect(shell.invoke).toHaveBeenCalled();
  });

  it.each([
    { result: "/a", path: "/a" },
    { result: ["/b", "/c"], path: "/b" },
    { result: [], path: null },
    { result: null, path: null },
  ])("singlePath($result) is $path", ({ result, path }) => {
    expect(singlePath(result as string | string[] | null)).toBe(path);
  });
});

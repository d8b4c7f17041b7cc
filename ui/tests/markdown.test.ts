import { describe, expect, it } from "vitest";
import { renderMarkdown, safeAddress } from "../src/markdown";

function dom(markdown: string): HTMLElement {
  const holder = document.createElement("div");
  holder.innerHTML = renderMarkdown(markdown);
  return holder;
}

describe("raw HTML is text", () => {
  it.each([
    { name: "script element", text: "<script>alert(1)</script>" },
    { name: "image with handler", text: 'x <img src="a.png" onerror="alert(1)"> y' },
    { name: "block HTML", text: "<div>\n<iframe src='zorv://localhost/'></iframe>\n</div>" },
    { name: "style element", text: "<style>body{display:none}</style>" },
  ])("$name", ({ text }) => {
    const holder = dom(text);
    expect(holder.querySelector("script, img, iframe, div, style")).toBeNull();
    expect(holder.textContent).toContain(text.split("\n")[0]);
  });
});

describe("addresses", () => {
  it.each([
    { address: "https://example.org/a?b#c", kept: true },
    { address: "http://example.org", kept: true },
    { address: "mailto:someone@example.org", kept: true },
    { address: "irc://irc.example.org/chan", kept: true },
    { address: "ircs://irc.example.org/chan", kept: true },
    { address: "xmpp:someone@example.org", kept: true },
    { address: "HTTPS://EXAMPLE.ORG", kept: true },
    { address: "relative/page", kept: true },
    { address: "/absolute/page", kept: true },
    { address: "#fragment", kept: true },
    { address: "a/b:c", kept: true },
    { address: "javascript:alert(1)", kept: false },
    { address: "JavaScript:alert(1)", kept: false },
    { address: "data:text/html;base64,PHNjcmlwdD4=", kept: false },
    { address: "file:///etc/passwd", kept: false },
    { address: "zorv://localhost/settings", kept: false },
    { address: "vbscript:msgbox", kept: false },
  ])("$address kept: $kept", ({ address, kept }) => {
    expect(safeAddress(address)).toBe(kept ? address : "");
  });

  it.each([
    { name: "link", markdown: "[x](javascript:alert(1))", selector: "a", attribute: "href" },
    { name: "entity-encoded scheme", markdown: "[x](jav&#x61;script:alert(1))", selector: "a", attribute: "href" },
    { name: "autolink", markdown: "<javascript:alert(1)>", selector: "a", attribute: "href" },
    { name: "image", markdown: "![x](data:image/png;base64,AAAA)", selector: "img", attribute: "src" },
    { name: "file image", markdown: "![x](file:///etc/passwd)", selector: "img", attribute: "src" },
  ])("a $name with another scheme is emptied", ({ markdown, selector, attribute }) => {
    const element = dom(markdown).querySelector(selector);
    expect(element).not.toBeNull();
    expect(element!.getAttribute(attribute)).toBe("");
  });

  it.each([
    { markdown: "[x](https://example.org/page)", selector: "a", attribute: "href", value: "https://example.org/page" },
    { markdown: "![x](https://example.org/a.png)", selector: "img", attribute: "src", value: "https://example.org/a.png" },
    { markdown: "[x](mailto:a@example.org)", selector: "a", attribute: "href", value: "mailto:a@example.org" },
    { markdown: "[x](notes/page)", selector: "a", attribute: "href", value: "notes/page" },
  ])("$markdown keeps its address", ({ markdown, selector, attribute, value }) => {
    expect(dom(markdown).querySelector(selector)!.getAttribute(attribute)).toBe(value);
  });
});

describe("CommonMark", () => {
  it("renders emphasis, lists, code and tables with no style attributes", () => {
    const holder = dom("**b** _i_\n\n- one\n- two\n\n`code`\n\n| a | b |\n|:-:|--:|\n| 1 | 2 |\n");
    expect(holder.querySelector("strong")!.textContent).toBe("b");
    expect(holder.querySelectorAll("li")).toHaveLength(2);
    expect(holder.querySelector("code")!.textContent).toBe("code");
    expect(holder.querySelector("[style]")).toBeNull();
    expect(holder.querySelector("th")!.className).toBe("align-center");
  });
});

// Answers are Markdown written by a hosted model: CommonMark with raw HTML shown as text, and
// link and image addresses kept only when they have no scheme or a web, mail, IRC or XMPP one.
// The rendered HTML is made by the renderer alone (no HTML of the text passes through), and the
// page's content-security policy keeps any remote picture from loading.
import MarkdownIt from "markdown-it";
import { useMemo } from "preact/hooks";

const kKeptSchemes = new Set(["http", "https", "mailto", "irc", "ircs", "xmpp"]);

/**
 * The address as it may stay in the page: unchanged when it has no scheme or a kept one, else
 * empty. A scheme is letters, digits, "+", "-" and "." after a letter, before a ":" that comes
 * ahead of any "/", "?" or "#".
 */
export function safeAddress(address: string): string {
  const colon = address.indexOf(":");
  if (colon < 0) return address;
  const end = address.search(/[/?#]/);
  if (end >= 0 && end < colon) return address;
  const scheme = address.slice(0, colon);
  // Browsers drop tabs and line breaks inside a scheme and ignore leading blanks.
  const cleaned = scheme.replace(/[\t\n\r]/g, "").replace(/^[\u0000-\u0020]+/, "").toLowerCase();
  if (!/^[a-z][a-z0-9+.-]*$/.test(cleaned)) return "";
  return kKeptSchemes.has(cleaned) ? address : "";
}

function createRenderer(): MarkdownIt {
  const md = new MarkdownIt("commonmark", { html: false, linkify: false, typographer: false });
  md.enable("table");
  // Every address is parsed as written; the rule above decides what stays.
  md.validateLink = () => true;
  const rules = md.renderer.rules;
  const fallback = (tokens: any, index: number, options: any, _env: any, self: any) =>
    self.renderToken(tokens, index, options);
  const linkOpen = rules.link_open ?? fallback;
  rules.link_open = (tokens, index, options, env, self) => {
    const token = tokens[index];
    token.attrSet("href", safeAddress(token.attrGet("href") ?? ""));
    token.attrSet("rel", "noreferrer noopener");
    return linkOpen(tokens, index, options, env, self);
  };
  const image = rules.image!;
  rules.image = (tokens, index, options, env, self) => {
    const token = tokens[index];
    token.attrSet("src", safeAddress(token.attrGet("src") ?? ""));
    return image(tokens, index, options, env, self);
  };
  // Table alignment as classes: the policy refuses style attributes.
  for (const name of ["th_open", "td_open"] as const) {
    rules[name] = (tokens, index, options, _env, self) => {
      const token = tokens[index];
      const style = token.attrGet("style");
      if (style !== null) {
        token.attrs = (token.attrs ?? []).filter(([key]) => key !== "style");
        const align = /text-align:\s*(left|center|right)/.exec(style);
        if (align) token.attrJoin("class", `align-${align[1]}`);
      }
      return self.renderToken(tokens, index, options);
    };
  }
  return md;
}

const renderer = createRenderer();

/** The HTML of `text` rendered by the rules above. */
export function renderMarkdown(text: string): string {
  return renderer.render(text);
}

/** An answer rendered as Markdown; the writing direction comes from the text. */
export function MarkdownAnswer({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div class="markdown" dir="auto" dangerouslySetInnerHTML={{ __html: html }} />;
}

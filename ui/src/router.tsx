// Client-side routes on the document's path (history API).
import type { ComponentChildren, JSX } from "preact";
import { useEffect, useState } from "preact/hooks";

const listeners = new Set<() => void>();
let watching = false;

function notify(): void {
  for (const listener of Array.from(listeners)) listener();
}

function watch(): void {
  if (watching) return;
  watching = true;
  window.addEventListener("popstate", notify);
}

/** The route of the document's path: the start page "/index.html" is "/". */
export function currentPath(): string {
  const path = window.location.pathname || "/";
  return path === "/index.html" ? "/" : path;
}

export function navigate(path: string): void {
  if (path === window.location.pathname) return;
  window.history.pushState(null, "", path);
  notify();
}

/** The window opens at its start page; the address bar of history shows "/" for it. */
export function normaliseStartPath(): void {
  if (window.location.pathname === "/index.html") {
    window.history.replaceState(null, "", "/" + window.location.search + window.location.hash);
  }
}

export function usePath(): string {
  const [path, setPath] = useState(currentPath);
  useEffect(() => {
    watch();
    const listener = () => setPath(currentPath());
    listeners.add(listener);
    listener();
    return () => listeners.delete(listener);
  }, []);
  return path;
}

type LinkProps = Omit<JSX.HTMLAttributes<HTMLAnchorElement>, "href"> & {
  href: string;
  children?: ComponentChildren;
};

/** A link that changes the route without loading the page again. */
export function Link({ href, onClick, children, ...rest }: LinkProps) {
  const follow = (event: JSX.TargetedMouseEvent<HTMLAnchorElement>) => {
    if (onClick) (onClick as (e: typeof event) => void)(event);
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    navigate(href);
  };
  return (
    <a href={href} onClick={follow} {...rest}>
      {children}
    </a>
  );
}

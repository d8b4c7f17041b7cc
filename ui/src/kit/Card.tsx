import type { ComponentChildren } from "preact";

export function Card({ class: cls, children }: { class?: string; children: ComponentChildren }) {
  return <div class={`card${cls ? " " + cls : ""}`}>{children}</div>;
}

export function Divider() {
  return <hr class="divider" />;
}

// A button that opens a small menu of actions, aligned to the button's right edge. The menu fades
// and scales in over 100 ms and out over 75 ms; Escape or a click elsewhere closes it.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export const kMenuLeaveMs = 75;

export interface MenuItem {
  label: string;
  /** Screen-reader text after the label. */
  hint?: string;
  onSelect: () => void;
}

type Phase = "closed" | "open" | "closing";

export function Menu({ button, label, items }: { button: ComponentChildren; label: string; items: MenuItem[] }) {
  const [phase, setPhase] = useState<Phase>("closed");
  const [active, setActive] = useState(-1);
  const root = useRef<HTMLDivElement>(null);
  const timer = useRef<number | undefined>(undefined);

  const close = () => {
    setPhase((p) => (p === "open" ? "closing" : p));
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setPhase("closed"), kMenuLeaveMs);
  };
  useEffect(() => {
    if (phase !== "open") return;
    const outside = (event: Event) => {
      if (root.current && !root.current.contains(event.target as Node)) close();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
      if (event.key === "ArrowDown") setActive((i) => (i + 1) % items.length);
      if (event.key === "ArrowUp") setActive((i) => (i <= 0 ? items.length - 1 : i - 1));
      if (event.key === "Enter" && active >= 0) {
        event.preventDefault();
        choose(items[active]);
      }
    };
    document.addEventListener("pointerdown", outside);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", outside);
      document.removeEventListener("keydown", key);
    };
  }, [phase, active, items]);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const toggle = () => {
    if (phase === "open") {
      close();
      return;
    }
    window.clearTimeout(timer.current);
    setActive(-1);
    setPhase("open");
  };
  const choose = (item: MenuItem) => {
    close();
    item.onSelect();
  };

  return (
    <div class="menu" ref={root}>
      <button type="button" class="menu-button" aria-haspopup="menu" aria-expanded={phase === "open"} onClick={toggle}>
        <span class="sr-only">{label}</span>
        {button}
      </button>
      {phase !== "closed" && (
        <div role="menu" class={`menu-items ${phase === "open" ? "menu-enter" : "menu-leave"}`}>
          {items.map((item, index) => (
            <button
              type="button"
              role="menuitem"
              class={`menu-item${index === active ? " menu-item-active" : ""}`}
              onPointerEnter={() => setActive(index)}
              onPointerLeave={() => setActive(-1)}
              onClick={() => choose(item)}
            >
              {item.label}
              {item.hint !== undefined && <span class="sr-only">{item.hint}</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

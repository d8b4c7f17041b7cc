// A label shown to the right of its trigger once the pointer has rested on it.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export const kTooltipDelayMs = 700;

export function Tooltip({ label, children }: { label: string; children: ComponentChildren }) {
  const [shown, setShown] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  const cancel = () => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
  };
  const rest = () => {
    cancel();
    timer.current = window.setTimeout(() => setShown(true), kTooltipDelayMs);
  };
  const leave = () => {
    cancel();
    setShown(false);
  };
  useEffect(() => cancel, []);
  return (
    <span class="tooltip-anchor" onPointerEnter={rest} onPointerLeave={leave} onFocusIn={rest} onFocusOut={leave}>
      {children}
      {shown && (
        <span role="tooltip" class="tooltip">
          {label}
        </span>
      )}
    </span>
  );
}

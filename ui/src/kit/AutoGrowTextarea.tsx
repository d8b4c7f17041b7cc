// A multi-line box that grows with its content between a least and a most number of rows.
import type { JSX } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

type Props = Omit<JSX.TextareaHTMLAttributes<HTMLTextAreaElement>, "rows" | "value"> & {
  value: string;
  minRows: number;
  maxRows: number;
};

export function AutoGrowTextarea({ value, minRows, maxRows, class: cls, ...rest }: Props) {
  const box = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const style = window.getComputedStyle(element);
    const line = parseFloat(style.lineHeight) || 28;
    const padding = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
    // Measured at the least height, so the box also shrinks when text goes.
    element.style.height = `${minRows * line + padding}px`;
    const rows = Math.min(maxRows, Math.max(minRows, Math.round((element.scrollHeight - padding) / line)));
    element.style.height = `${rows * line + padding}px`;
    element.style.overflowY = rows >= maxRows ? "auto" : "hidden";
  }, [value, minRows, maxRows]);
  return <textarea ref={box} rows={minRows} value={value} class={cls} {...rest} />;
}

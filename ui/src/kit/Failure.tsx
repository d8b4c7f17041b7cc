// A failed command, shown where the user acted: the command's own text in a red notice that
// screen readers announce. Nothing is shown while there is no failure; the screen clears it
// when the user tries again.

/** The text a rejected command gave: its error string, or the error's message. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export function Failure({ text, class: cls }: { text: string | null; class?: string }) {
  if (text === null || text === "") return null;
  return (
    <p class={`failure${cls ? " " + cls : ""}`} role="alert">
      {text}
    </p>
  );
}

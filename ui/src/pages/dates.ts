// Catalogue times are local dates and times without offset ("2024-03-05T14:07:09", with a
// fraction of 3, 6 or 9 digits when the time has one). They are read here field by field:
// engines differ on fractions longer than milliseconds.
const kLocalTime = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?$/;

const kFormat = new Intl.DateTimeFormat("en-US", {
  month: "long",
  day: "numeric",
  year: "numeric",
  hour: "numeric",
  minute: "numeric",
  second: "numeric",
  hour12: true,
});

/** The local time `text` names, or null when it is not of that form or names no real time. */
export function parseLocalTime(text: string): Date | null {
  const match = kLocalTime.exec(text);
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  const millis = match[7] ? Number(match[7].padEnd(3, "0").slice(0, 3)) : 0;
  const date = new Date(year, month - 1, day, hour, minute, second, millis);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  if (hour > 23 || minute > 59 || second > 59) return null;
  return date;
}

/** "March 5, 2024 at 2:07:09 PM" (the platform's US English form); the text itself when it
 *  cannot be read. */
export function formatCreated(text: string): string {
  const date = parseLocalTime(text);
  return date === null ? text : kFormat.format(date);
}

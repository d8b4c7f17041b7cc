// Ids made on the page: 24-character CUID2 strings (a lower-case letter, then lower-case
// letters and digits), the same form the process gives to answers.
import { init } from "@paralleldrive/cuid2";

export const kIdLength = 24;

export const newId: () => string = init({ length: kIdLength });

export function isPageId(id: string): boolean {
  return /^[a-z][0-9a-z]{23}$/.test(id);
}

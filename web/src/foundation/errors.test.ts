import { expect, it } from "vitest";

import { errorText } from "./errors";

it.each([
  ["Unknown meeting.", "Unknown meeting."],
  [new Error("Couldn't read the audio."), "Couldn't read the audio."],
  [{ message: "from a library" }, "from a library"],
  [{ message: 3 }, ""],
  [{ code: "rate_limited" }, ""],
  [null, ""],
  [undefined, ""],
  [42, ""],
])("errorText(%o) is %j", (failure, text) => {
  expect(errorText(failure)).toBe(text);
});

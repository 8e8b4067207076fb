import { describe, expect, it } from "vitest";

import { signInErrorText } from "./accountCalls";

describe("the credential store's name in the sign-in error", () => {
  it.each([
    ["windows", "Sondrel could not save your sign-in to the Keychain. Please try again."],
    ["linux", "Sondrel could not save your sign-in to the keyring. Please try again."],
  ])("%s", (platform, text) => {
    expect(signInErrorText("secure_storage_unavailable", platform)).toBe(text);
    expect(signInErrorText("rate_limited", platform)).toBe("Please wait a moment and try again.");
  });
});

import { afterEach, beforeEach } from "vitest";

import { replaceCoreBridge } from "../core/connection";
import { FakeCore } from "./fakeCore";

// A fresh fake core as the bridge of the "main" window for each test of the enclosing suite,
// with the real bridge put back after it. Read `core` inside the tests, not at suite level.
export function useFakeCore(): { readonly core: FakeCore } {
  const installed = { core: new FakeCore() };
  let restore = () => {};
  beforeEach(() => {
    installed.core = new FakeCore();
    restore = replaceCoreBridge(installed.core.window("main"));
  });
  afterEach(() => restore());
  return installed;
}

// The main window's dictionary for its lifetime: loaded once, following changes from other
// windows and the account, and answering the tray's requests to remember a spelling.
import { useEffect, useState } from "react";

import { on } from "../../foundation/core/connection";
import { onSettingChanged } from "../../foundation/core/shell";
import { subscription } from "../../foundation/subscriptions";
import type { RememberRequest } from "./dictionaryModel";
import { DictionaryOperations, type DictionaryView, REMEMBER_EVENT } from "./dictionaryOperations";

const isRequest = (payload: unknown): payload is RememberRequest =>
  typeof payload === "object" &&
  payload !== null &&
  typeof (payload as RememberRequest).requestId === "string" &&
  typeof (payload as RememberRequest).word === "string" &&
  typeof (payload as RememberRequest).spokenAs === "string";

export function useDictionary() {
  const [operations] = useState(() => new DictionaryOperations());
  const [view, setView] = useState<DictionaryView>(operations.view);
  useEffect(() => {
    const unsubscribe = operations.subscribe(setView);
    void operations.loadDictionary();
    const undo = [
      subscription(
        onSettingChanged(({ key, value }) => void operations.settingChanged(key, value)),
      ),
      subscription(
        on<unknown>(REMEMBER_EVENT, (payload) => {
          if (isRequest(payload)) void operations.remember(payload);
        }),
      ),
    ];
    return () => {
      unsubscribe();
      for (const run of undo) run();
    };
  }, [operations]);
  return { view, operations };
}

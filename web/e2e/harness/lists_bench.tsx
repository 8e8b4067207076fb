// Test-only page for the search benchmark: the Dictionary page over 200 words (?page=dictionary)
// or the Cues page over 1,000 cues (?page=cues), with no core behind them.
import { useState } from "react";
import { createRoot } from "react-dom/client";

import "../../src/index.css";
import { CuesPage } from "../../src/pages/cues/CuesPage";
import type { Cue, CueDraft } from "../../src/pages/cues/cuesModel";
import { DictionaryPage } from "../../src/pages/dictionary/DictionaryPage";
import type { DictionaryEntry } from "../../src/pages/dictionary/dictionaryModel";

const NAMES = ["Nguyen", "Siobhan", "Aoife", "Kubernetes", "Dvořák", "Zoë", "Łukasz", "Saoirse"];
const stamp = (i: number) => new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString();

const words: DictionaryEntry[] = Array.from({ length: 200 }, (_, i) => ({
  id: `w${i}`,
  word: `${NAMES[i % NAMES.length]}${i}`,
  ...(i % 3 === 0 ? { spokenAs: `sounds like ${i}` } : {}),
  updatedAt: stamp(i),
}));

const cues: Cue[] = Array.from({ length: 1000 }, (_, i) => ({
  id: `c${i}`,
  trigger: `cue number ${i}`,
  expansion: `The text that cue ${i} types, about ${NAMES[i % NAMES.length]} and the address.`,
  updatedAt: stamp(i),
}));

function Cues() {
  const [draft, setDraft] = useState<CueDraft | null>(null);
  return (
    <CuesPage
      snippets={cues}
      draft={draft}
      isSyncing={false}
      canSync={false}
      onDraftChange={setDraft}
      onSave={async () => "c0"}
      onDelete={async () => {}}
      onRefresh={() => {}}
    />
  );
}

const page = new URLSearchParams(location.search).get("page");
createRoot(document.getElementById("root")!).render(
  page === "cues" ? (
    <Cues />
  ) : (
    <DictionaryPage
      entries={words}
      onCommitEntry={async () => {}}
      onDeleteEntry={async () => {}}
      isSyncing={false}
      canSync={false}
      onRefresh={() => {}}
    />
  ),
);

// No page leaves the application's own origin: links to the web open in the system browser,
// and any other address is not followed at all.
import { coreBridge } from "./core/connection";
import { fireAndForget } from "./errors";

export type LinkDecision = { kind: "follow" } | { kind: "open"; url: string } | { kind: "block" };

export function decideLink(href: string, pageOrigin: string): LinkDecision {
  let url: URL;
  try {
    url = new URL(href, pageOrigin);
  } catch {
    return { kind: "block" };
  }
  if (url.origin === pageOrigin && url.protocol !== "javascript:") return { kind: "follow" };
  if (url.protocol === "http:" || url.protocol === "https:" || url.protocol === "mailto:") {
    return { kind: "open", url: url.href };
  }
  return { kind: "block" };
}

// Catches clicks on links before the page would follow them.
export function installLinkGuard(doc: Document = document): () => void {
  const onClick = (event: MouseEvent) => {
    const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!anchor) return;
    const decision = decideLink(anchor.getAttribute("href") ?? "", doc.location.origin);
    if (decision.kind === "follow") return;
    event.preventDefault();
    if (decision.kind === "open") fireAndForget(coreBridge().openUrl(decision.url));
  };
  doc.addEventListener("click", onClick, true);
  return () => doc.removeEventListener("click", onClick, true);
}

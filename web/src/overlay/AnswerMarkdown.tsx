// The answer's Markdown. The text is outside input shown in a page whose commands are granted, so
// raw HTML stays text, only web and mail links are links (opened by the system browser), and
// pictures load only from the web, never from this machine's own listeners.
import { memo, useState, type MouseEvent, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

import { coreBridge } from "../foundation/core/connection";
import { fireAndForget } from "../foundation/errors";
import { safeImageSrc, safeLinkHref } from "./answerParts";

export function openInBrowser(url: string) {
  fireAndForget(coreBridge().openUrl(url));
}

const urlTransform = (url: string, key: string) =>
  (key === "src" ? safeImageSrc(url) : safeLinkHref(url)) ?? "";

function BrokenPicture() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" className="ov-image-glyph">
      <rect x="3" y="5" width="18" height="14" rx="2" fill="none" stroke="currentColor" />
      <path d="M6 16l4-4 3 3 2-2 3 3" fill="none" stroke="currentColor" />
      <path d="M3 3l18 18" stroke="currentColor" strokeWidth="1.6" />
    </svg>
  );
}

export function AnswerImage({
  src,
  alt,
  title,
}: {
  src: string | null | undefined;
  alt?: string;
  title?: string;
}) {
  const safe = safeImageSrc(src);
  // A new source gets a new chance; the failure belongs to the source it happened to.
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  if (safe === null || failedSrc === safe) {
    return (
      <span className="ov-image-note" role="img" aria-label={alt?.trim() || "Image unavailable"}>
        <BrokenPicture />
        <span>{alt?.trim() || "Image unavailable"}</span>
        {safe !== null && (
          <>
            {" · "}
            <a
              href={safe}
              rel="noreferrer noopener"
              onClick={(event) => {
                event.preventDefault();
                openInBrowser(safe);
              }}
            >
              View source
            </a>
          </>
        )}
      </span>
    );
  }
  return (
    <img
      className="ov-answer-image"
      src={safe}
      alt={alt ?? ""}
      title={title}
      loading="lazy"
      referrerPolicy="no-referrer"
      onError={() => setFailedSrc(safe)}
    />
  );
}

function AnswerLink({ href, children }: { href?: string; children?: ReactNode }) {
  const target = safeLinkHref(href);
  if (target === null) return <span className="ov-link-text">{children}</span>;
  const onClick = (event: MouseEvent) => {
    event.preventDefault();
    openInBrowser(target);
  };
  return (
    <a href={target} rel="noreferrer noopener" referrerPolicy="no-referrer" onClick={onClick}>
      {children}
    </a>
  );
}

const components: Components = {
  a: ({ href, children }) => <AnswerLink href={href}>{children}</AnswerLink>,
  img: ({ src, alt, title }) => (
    <AnswerImage src={typeof src === "string" ? src : null} alt={alt} title={title} />
  ),
  table: ({ children }) => (
    <div
      className="ov-table-scroll"
      role="region"
      aria-label="Scrollable answer table"
      tabIndex={0}
    >
      <table>{children}</table>
    </div>
  ),
};

// Parsing is the costly part of drawing a turn; a turn's text rarely changes once shown.
export const AnswerMarkdown = memo(function AnswerMarkdown({ text }: { text: string }) {
  return (
    <div className="ov-markdown">
      <Markdown remarkPlugins={[remarkGfm]} urlTransform={urlTransform} components={components}>
        {text}
      </Markdown>
    </div>
  );
});

// The short notice a control shows when its change was not kept.
export function SaveNotice({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <span role="status" className="save-notice">
      {text}
    </span>
  );
}

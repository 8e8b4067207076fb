// The cards of one answer, in the order the core sent them. Only the notice card is drawn so far;
// the finance, weather and speed-test cards render nothing until they exist.
import type { VisualCard } from "../foundation/core/commandMode";
import type { MeasurementSystem } from "../foundation/settings/normalize";

export interface SpeedTestCallbacks {
  onSpeedTestResult: (turnId: string, summary: string) => void;
  onSpeedTestAddress: (turnId: string, ip: string) => void;
}

export const cardKey = (card: VisualCard, index: number) => `${card.type}-${index}`;

export function NoticeCard({ card }: { card: VisualCard }) {
  const severity =
    card.severity === "error" || card.severity === "warning" ? card.severity : "info";
  return (
    <div
      className="ov-card ov-notice-card card-surface-radius"
      role="note"
      data-severity={severity}
    >
      <div className="ov-notice-title">{String(card.title)}</div>
      <div className="ov-notice-body">{String(card.body)}</div>
    </div>
  );
}

export function AnswerCardList({
  cards,
}: {
  cards: VisualCard[];
  measurementSystem: MeasurementSystem;
  turnId: string | null;
} & SpeedTestCallbacks) {
  if (cards.length === 0) return null;
  return (
    <div className="ov-cards">
      {cards.map((card, index) => {
        const key = cardKey(card, index);
        return card.type === "notice" ? <NoticeCard key={key} card={card} /> : null;
      })}
    </div>
  );
}

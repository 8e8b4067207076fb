// The cards of one answer, in the order the core sent them.
import type { VisualCard } from "../foundation/core/commandMode";
import type { MeasurementSystem } from "../foundation/settings/normalize";
import { FinanceChartCard } from "./cards/FinanceChartCard";
import { SpeedTestCard } from "./cards/SpeedTestCard";
import { WeatherCard } from "./cards/WeatherCard";
import type { FinanceData } from "./cards/finance";
import type { WeatherData } from "./cards/weather";

export interface SpeedTestCallbacks {
  onSpeedTestResult: (turnId: string, summary: string) => void;
  onSpeedTestAddress: (turnId: string, ip: string | null) => void;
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

// The cards arrive through normalizeAnswerCards, which fills every field each view reads.
function AnswerCard({
  card,
  cardId,
  measurementSystem,
  turnId,
  onSpeedTestResult,
  onSpeedTestAddress,
}: {
  card: VisualCard;
  cardId: string;
  measurementSystem: MeasurementSystem;
  turnId: string;
} & SpeedTestCallbacks) {
  switch (card.type) {
    case "speed_test":
      return (
        <SpeedTestCard
          cardId={cardId}
          onResult={(summary) => onSpeedTestResult(turnId, summary)}
          onAddress={(ip) => onSpeedTestAddress(turnId, ip)}
        />
      );
    case "notice":
      return <NoticeCard card={card} />;
    case "finance_chart":
      return <FinanceChartCard card={card as unknown as FinanceData} />;
    case "weather":
      return (
        <WeatherCard card={card as unknown as WeatherData} measurementSystem={measurementSystem} />
      );
    default:
      return null;
  }
}

export function AnswerCardList({
  cards,
  measurementSystem,
  turnId,
  onSpeedTestResult,
  onSpeedTestAddress,
}: {
  cards: VisualCard[];
  measurementSystem: MeasurementSystem;
  turnId: string | null;
} & SpeedTestCallbacks) {
  if (cards.length === 0) return null;
  return (
    <div className="ov-cards">
      {cards.map((card, index) => (
        <AnswerCard
          key={cardKey(card, index)}
          card={card}
          cardId={`${turnId ?? ""}-${cardKey(card, index)}`}
          measurementSystem={measurementSystem}
          turnId={turnId ?? ""}
          onSpeedTestResult={onSpeedTestResult}
          onSpeedTestAddress={onSpeedTestAddress}
        />
      ))}
    </div>
  );
}

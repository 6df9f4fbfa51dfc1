// The streams this page has running, and the totals over the ones heard from lately.
import { Button } from "@carbon/react";
import { useTexts } from "../../../platform/runtime/texts";
import { DM, bandwidthText, rateText, type TopicRow } from "./dataMonitorModel";

export interface ActiveStreamsProps {
  rows: TopicRow[];
  topicCount: number;
  bytesPerSecond: number;
  messagesPerSecond: number;
  onSelect(topicName: string): void;
  onStopAll(): void;
}

export function ActiveStreams({ rows, topicCount, bytesPerSecond, messagesPerSecond, onSelect, onStopAll }: ActiveStreamsProps) {
  const { t } = useTexts();
  return (
    <section className="dm-column dm-active" aria-label={t(`${DM}.active.heading`)}>
      <header className="dm-column__header">
        <h3>{t(`${DM}.active.heading`)}</h3>
        <span className="dm-count" data-testid="dm-active-count">
          {rows.length}
        </span>
        <Button kind="tertiary" size="sm" type="button" className="dm-stop-all" disabled={!rows.length} onClick={onStopAll}>
          {t(`${DM}.actions.stopAll`)}
        </Button>
      </header>
      {rows.length ? (
        <ul className="dm-active__list">
          {rows.map((row) => (
            <li key={row.topic.name} data-topic={row.topic.name} data-state={row.state}>
              <Button kind="tertiary" size="sm" type="button" onClick={() => onSelect(row.topic.name)}>
                <span>{row.topic.name}</span> <small>{t(`streamDiagnostics.states.${row.state}`)}</small>
              </Button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="dm-notice">{t(`${DM}.active.empty`)}</p>
      )}
      <h3>{t(`${DM}.health.heading`)}</h3>
      <p className="dm-topic-count" data-testid="dm-topic-count">
        {t(`${DM}.health.topicCount`, { count: topicCount })}
      </p>
      <dl className="dm-health">
        <dt>{t(`${DM}.health.bandwidth`)}</dt>
        <dd data-testid="dm-bandwidth">{bandwidthText(bytesPerSecond)}</dd>
        <dt>{t(`${DM}.health.frequency`)}</dt>
        <dd data-testid="dm-rate">{rateText(messagesPerSecond)}</dd>
      </dl>
    </section>
  );
}

// The message inspector: the selected stream's newest message, decoded, with its receipt and
// counters. A stream starts only when the operator asks; nothing is fetched ahead.
import { Button } from "@carbon/react";
import { useMemo } from "react";
import { decodeJsonPayload } from "../../../platform/bridge/jsonStreamDecoder";
import { useTexts } from "../../../platform/runtime/texts";
import { DM, bridgeCounters, isActiveState, typeText, type TopicRow } from "./dataMonitorModel";
import { JsonTree } from "./JsonTree";
import { Unsupported, VisualPreview } from "./VisualPreview";

const LOADING_LINES = 8;

function TopicPayload({ row }: { row: TopicRow }) {
  const { t } = useTexts();
  const sample = row.samples.topic;
  const decoded = useMemo(() => (sample ? decodeJsonPayload(sample.dataBase64) : null), [sample]);
  if (row.samples.visual) return <VisualPreview sample={row.samples.visual} />;
  if (sample && decoded) {
    // Text that is not JSON (a bridged std_msgs/String, say) is shown as the text it is; the
    // parser's own message means nothing to an operator, so it is not shown.
    if (decoded.error !== null && decoded.textPreview === "") return <Unsupported reason={null} encoding={row.topic.encoding} />;
    return <JsonTree label={t(`${DM}.inspector.decoded`)} value={decoded.error !== null ? decoded.textPreview : decoded.value} />;
  }
  if (row.state === "pending" || isActiveState(row.state)) {
    return (
      <div className="dm-loading" role="status" aria-label={t(`${DM}.inspector.loading`)} data-testid="dm-loading">
        {Array.from({ length: LOADING_LINES }, (_, i) => (
          <span key={i} className="dm-skeleton-line" />
        ))}
      </div>
    );
  }
  return (
    <div className="dm-notice" data-testid="dm-no-sample">
      <strong>{t(`${DM}.inspector.noSample.title`)}</strong>
      <p>{t(`${DM}.inspector.noSample.copy`)}</p>
    </div>
  );
}

export interface NewestMessageProps {
  row: TopicRow | null;
  connected: boolean;
  pending: boolean;
  onInspect(row: TopicRow): void;
  onStop(row: TopicRow): void;
}

export function NewestMessage({ row, connected, pending, onInspect, onStop }: NewestMessageProps) {
  const { t } = useTexts();
  const none = t("streamDiagnostics.unavailable");
  if (!row) {
    return (
      <section className="dm-column dm-inspector" aria-label={t(`${DM}.inspector.eyebrow`)}>
        <p className="dm-eyebrow">{t(`${DM}.inspector.eyebrow`)}</p>
        <div className="dm-notice" data-testid="dm-inspector-empty">
          <strong>{t(`${DM}.inspector.empty.title`)}</strong>
          <p>{t(`${DM}.inspector.empty.copy`)}</p>
        </div>
      </section>
    );
  }
  const active = isActiveState(row.state);
  const sequence = row.samples.visual?.sequence ?? row.samples.topic?.sequence ?? null;
  const encoding = row.samples.visual?.encoding || row.topic.encoding;
  const counters = bridgeCounters(row);
  return (
    <section className="dm-column dm-inspector" aria-label={t(`${DM}.inspector.eyebrow`)} data-topic={row.topic.name} data-state={row.state}>
      <p className="dm-eyebrow">{t(`${DM}.inspector.eyebrow`)}</p>
      <header className="dm-inspector__header">
        <h3>{row.topic.name}</h3>
        <span className="dm-type">{typeText(row.topic, t)}</span>
        <span className="dm-sequence">
          {t(`${DM}.meta.sequence`)}: <b>{sequence === null ? "-" : String(sequence)}</b>
        </span>
        <span className="dm-state">{t(`streamDiagnostics.states.${row.state}`)}</span>
        <Button kind="tertiary" size="sm"
          type="button"
          className={active ? "dm-stop" : "dm-inspect"}
          disabled={!connected || pending}
          onClick={() => (active ? onStop(row) : onInspect(row))}
        >
          {active ? t(`${DM}.actions.stop`) : t(`${DM}.actions.inspect`)}
        </Button>
      </header>
      <dl className="dm-details">
        <dt>{t("streamDiagnostics.receipt")}</dt>
        <dd className="dm-receipt">{row.subscription?.message || none}</dd>
        <dt>{t("streamDiagnostics.encoding")}</dt>
        <dd>{encoding || none}</dd>
        <dt>{t("streamDiagnostics.frame")}</dt>
        <dd>{row.samples.visual?.frameId || none}</dd>
        <dt>{t("streamDiagnostics.drops")}</dt>
        <dd>{counters.length ? counters.join(", ") : none}</dd>
      </dl>
      <div className="dm-payload">
        <TopicPayload row={row} />
      </div>
    </section>
  );
}

// The connect dialog: the target as known before its session answers, the attempt's phase and
// its error; and the broadcast attempt behind it, for an endpoint the discovery found.
import { DialogPortal } from "../../layout/DialogPortal";
import { useEffect, useRef, useState } from "react";
import { Button, InlineLoading, Modal } from "@carbon/react";
import { useShell } from "../../layout/useShell";
import { t } from "../../../platform/runtime/texts";
import type { TessnetMonitorSnapshot } from "../../../platform/bridge/records";
import { closeManagerWhenLive, connectSelectedEntities, releaseOccupiedVehicles, type SelectedEntity } from "../../../platform/runtime/store/connectionManager";
import { AUTHORITY_ANSWER_WAIT_MS, agentIdText, connectPhase, shownConnectError, type ConnectAttempt, type ConnectPhase, type ConnectTarget } from "./connectDialog";

// `error` is what the dialog shows under its copy, already in the operator's words.
export function ConnectDialogView({ target, phase, error, onCancel }: { target: ConnectTarget; phase: Exclude<ConnectPhase, "done">; error: string | null; onCancel: () => void }) {
  const agent = agentIdText(target);
  return (
    <DialogPortal><Modal closeButtonLabel={t("shell.app.closeDialog")} open passiveModal size="sm" data-testid="connect-dialog" data-phase={phase} data-source={target.source} modalHeading={t("shell.entry.connection.accessModal.heading")} onRequestClose={onCancel}>
      <p data-testid="connect-source">{t(`shell.entry.connection.accessModal.source.${target.source}`)}</p>
      <p data-testid="connect-name">{target.name ?? t("shell.entry.connection.accessModal.identityPending")}</p>
      <p data-testid="connect-address">{target.address}</p>
      <p data-testid="connect-agent">
        {t("shell.entry.connection.accessModal.fields.agentId")}:{" "}
        {agent ?? (phase === "connecting" ? <InlineLoading className="gcs-inline-spinner" /> : "AGENT")}
      </p>
      {target.nodeName !== null && (
        <p data-testid="connect-node">
          {t("shell.entry.connection.accessModal.fields.nodeName")}: {target.nodeName}
        </p>
      )}
      {target.endpointId !== null && (
        <p data-testid="connect-endpoint">
          {t("shell.entry.connection.accessModal.fields.endpointId")}: {target.endpointId}
        </p>
      )}
      {phase === "connecting" && <InlineLoading description={t("shell.entry.connection.accessModal.loading")} />}
      {phase === "failed" && <p data-testid="connect-copy">{t("shell.entry.connection.accessModal.copy.failed", { reason: error ?? "" })}</p>}
      {phase === "occupied" && <p data-testid="connect-copy">{t("shell.entry.connection.accessModal.copy.occupied")}</p>}
      {phase !== "connecting" && error && <p data-testid="connect-error">{error}</p>}
      <Button kind="secondary" data-testid="connect-cancel" onClick={onCancel}>
        {t("shell.entry.connection.accessModal.actions.cancel")}
      </Button>
    </Modal></DialogPortal>
  );
}

const NO_ATTEMPT: ConnectAttempt = { finished: false, finishedAtMs: null, failure: null, attachedKeys: [] };

// Connects one discovered endpoint's entities through the connect run and stays until the
// first attached vehicle answers the control claim. Cancel stops a running attempt, or gives
// up the vehicles of an occupied one.
export function BroadcastConnectDialog({ target, selection, onClose }: { target: ConnectTarget; selection: SelectedEntity[]; onClose: () => void }) {
  const snapshot = useShell((s) => s.tessnetMonitor.snapshot as unknown as TessnetMonitorSnapshot | null);
  const monitorError = useShell((s) => s.tessnetMonitor.error);
  const [attempt, setAttempt] = useState<ConnectAttempt>(NO_ATTEMPT);
  const [now, setNow] = useState(() => Date.now());
  const run = useRef<{ controller: AbortController; settled: Promise<ConnectAttempt> } | null>(null);
  const closed = useRef(false);

  // One attempt per dialog: the selection is fixed when it opens.
  useEffect(() => {
    const controller = new AbortController();
    const settled = (async (): Promise<ConnectAttempt> => {
      try {
        const result = await connectSelectedEntities(selection, { signal: controller.signal, keepManagerOpen: true });
        const failure = result.stopped ?? (result.failures.length > 0 ? result.failures.join("; ") : null);
        return { finished: true, finishedAtMs: Date.now(), failure, failureWorded: true, attachedKeys: result.attached };
      } catch (error) {
        return { finished: true, finishedAtMs: Date.now(), failure: error instanceof Error ? error.message : String(error), attachedKeys: [] };
      }
    })();
    run.current = { controller, settled };
    void settled.then((next) => {
      if (!controller.signal.aborted) setAttempt(next);
    });
    return () => controller.abort();
  }, []);

  // The only timed rule: a claim that has not been answered in time no longer holds the dialog.
  useEffect(() => {
    if (!attempt.finished || attempt.finishedAtMs === null) return;
    const left = attempt.finishedAtMs + AUTHORITY_ANSWER_WAIT_MS - Date.now();
    const timer = setTimeout(() => setNow(Date.now()), Math.max(0, left) + 1);
    return () => clearTimeout(timer);
  }, [attempt]);

  const phase = connectPhase(snapshot, attempt, attempt.attachedKeys.length > 0 || !attempt.finished ? monitorError : null, Math.max(now, Date.now()));
  useEffect(() => {
    if (phase !== "done" || closed.current) return;
    closed.current = true;
    onClose();
    closeManagerWhenLive();
  }, [phase, onClose]);
  if (phase === "done") return null;

  const cancel = () => {
    if (closed.current) return;
    closed.current = true;
    const current = run.current;
    current?.controller.abort();
    // What the run attached is known once it has returned, which may be after the cancel.
    if (phase === "occupied" && current) void current.settled.then((done) => releaseOccupiedVehicles(done.attachedKeys));
    onClose();
  };
  return <ConnectDialogView target={target} phase={phase} error={shownConnectError(snapshot, attempt, monitorError, t)} onCancel={cancel} />;
}

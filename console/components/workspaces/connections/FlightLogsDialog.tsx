// A UAV's flight-controller logs: list, pick a folder, settle name clashes, download in order
// with progress, and the summary.
import { DialogPortal } from "../../layout/DialogPortal";
import { useEffect, useRef, useState } from "react";
import { Button, Checkbox, Modal, ProgressBar } from "@carbon/react";
import { t } from "../../../platform/runtime/texts";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { FcLogSavePolicy } from "../../../platform/bridge/records";
import { downloadFcLogs, fcLogEntries, fcLogFileName, fcLogSizeText, transferSpeedText, type FcDownloadProgress, type FcDownloadResult, type FcLogEntry } from "./fcLogs";
import { localDateTime } from "../../layout/notificationStack";

type Stage =
  | { kind: "loading" }
  | { kind: "list" }
  | { kind: "failed"; message: string }
  | { kind: "conflicts"; directory: string; names: string[] }
  | { kind: "running" }
  | { kind: "done"; directory: string; result: FcDownloadResult };

export function FlightLogsDialog({ vehicleKey, label, onClose }: { vehicleKey: string; label: string; onClose: () => void }) {
  const [logs, setLogs] = useState<FcLogEntry[]>([]);
  const [picked, setPicked] = useState<Set<number>>(new Set());
  const [stage, setStage] = useState<Stage>({ kind: "loading" });
  const [progress, setProgress] = useState<FcDownloadProgress | null>(null);
  const samples = useRef<{ atMs: number; bytes: number }[]>([]);

  useEffect(() => {
    let live = true;
    getDesktopBridge()
      .listTessnetFcLogs(vehicleKey)
      .then((result) => {
        if (!live) return;
        if (result.success !== true) {
          const message = (result as { desktopOnly?: unknown }).desktopOnly === true
            ? t("shell.connectionManager.flightLogsDesktopOnly")
            : typeof result.message === "string" && result.message ? result.message : t("shell.connectionManager.flightLogFailed");
          setStage({ kind: "failed", message });
          return;
        }
        setLogs(fcLogEntries(result.logs));
        setStage({ kind: "list" });
      })
      .catch((e: unknown) => live && setStage({ kind: "failed", message: e instanceof Error ? e.message : String(e) }));
    return () => {
      live = false;
    };
  }, [vehicleKey]);

  const chosen = logs.filter((l) => picked.has(l.id));
  const run = async (directory: string, policy: FcLogSavePolicy, conflicts: string[]) => {
    setStage({ kind: "running" });
    samples.current = [];
    const result = await downloadFcLogs(getDesktopBridge(), vehicleKey, chosen, directory, policy, new Set(conflicts), (p) => {
      samples.current = [...samples.current.filter((s) => Date.now() - s.atMs <= 1000), { atMs: Date.now(), bytes: p.doneBytes }];
      setProgress(p);
    });
    setStage({ kind: "done", directory, result });
  };
  const download = async () => {
    const bridge = getDesktopBridge();
    try {
      const directory = await bridge.pickTessnetFcLogDirectory();
      if (!directory) return;
      const names = chosen.map((l) => fcLogFileName(l.id, l.sizeBytes));
      const conflicts = await bridge.checkTessnetFcLogConflicts(directory, names);
      if (conflicts.length > 0) setStage({ kind: "conflicts", directory, names: conflicts });
      else await run(directory, "skip", []);
    } catch (e) {
      setStage({ kind: "failed", message: e instanceof Error ? e.message : String(e) });
    }
  };

  if (stage.kind === "failed") {
    return (
      <DialogPortal><Modal closeButtonLabel={t("shell.app.closeDialog")} open passiveModal size="sm" data-testid="fc-log-failed" modalHeading={t("shell.connectionManager.flightLogsLoadFailed")} onRequestClose={onClose}>
        <p>{stage.message}</p>
      </Modal></DialogPortal>
    );
  }
  if (stage.kind === "conflicts") {
    return (
      <DialogPortal><Modal closeButtonLabel={t("shell.app.closeDialog")} open passiveModal size="sm" data-testid="fc-log-conflicts" modalHeading={t("shell.connectionManager.flightLogConflictTitle")} onRequestClose={() => setStage({ kind: "list" })}>
        <p>{stage.directory}</p>
        <ul>
          {stage.names.map((n) => (
            <li key={n}>{n}</li>
          ))}
        </ul>
        <p>{t("shell.connectionManager.flightLogConflictDetail", { count: stage.names.length })}</p>
        <p>{t("shell.connectionManager.flightLogReplaceWarning")}</p>
        <Button kind="secondary" onClick={() => setStage({ kind: "list" })}>
          {t("shell.connectionManager.flightLogCancel")}
        </Button>
        <Button kind="tertiary" data-testid="fc-log-skip" onClick={() => void run(stage.directory, "skip", stage.names)}>
          {t("shell.connectionManager.flightLogSkip")}
        </Button>
        <Button kind="danger" data-testid="fc-log-replace" onClick={() => void run(stage.directory, "replace", stage.names)}>
          {t("shell.connectionManager.flightLogReplace")}
        </Button>
      </Modal></DialogPortal>
    );
  }
  if (stage.kind === "running") {
    const speed = transferSpeedText(samples.current, Date.now());
    return (
      <DialogPortal><Modal closeButtonLabel={t("shell.app.closeDialog")} open passiveModal size="sm" data-testid="fc-log-progress" modalHeading={t("shell.connectionManager.flightLogProgress")} preventCloseOnClickOutside onRequestClose={() => undefined}>
        {progress && (
          <>
            <p>{t("shell.connectionManager.flightLogProgressFile", { index: progress.index, total: progress.total, id: progress.id })}</p>
            <ProgressBar label="" hideLabel value={progress.doneBytes} max={Math.max(1, progress.totalBytes)} helperText={speed} />
          </>
        )}
      </Modal></DialogPortal>
    );
  }
  if (stage.kind === "done") {
    const r = stage.result;
    return (
      <DialogPortal><Modal closeButtonLabel={t("shell.app.closeDialog")} open passiveModal size="sm" data-testid="fc-log-done" modalHeading={t("shell.connectionManager.flightLogDone")} onRequestClose={onClose}>
        <p data-testid="fc-log-summary">{t("shell.connectionManager.flightLogDoneDetail", { ready: r.ready, skipped: r.skipped, failed: r.failed.length })}</p>
        <ul data-testid="fc-log-failures">
          {r.failed.map((f) => (
            <li key={f}>{f}</li>
          ))}
        </ul>
        <Button kind="secondary" onClick={onClose}>
          {t("shell.connectionManager.flightLogsClose")}
        </Button>
        <Button kind="primary" onClick={() => void getDesktopBridge().revealTessnetFcLogDirectory(stage.directory).catch(() => {})}>
          {t("shell.connectionManager.flightLogOpenDirectory")}
        </Button>
      </Modal></DialogPortal>
    );
  }
  return (
    <DialogPortal><Modal closeButtonLabel={t("shell.app.closeDialog")}
      open
      size="md"
      data-testid="fc-log-list"
      modalHeading={`${t("shell.connectionManager.flightLogs")}: ${label}`}
      primaryButtonText={t("shell.connectionManager.flightLogsDownload")}
      secondaryButtonText={t("shell.connectionManager.flightLogsClose")}
      primaryButtonDisabled={picked.size === 0}
      onRequestClose={onClose}
      onRequestSubmit={() => void download()}
    >
      <table className="cds--data-table cds--data-table--sm">
        <thead>
          <tr>
            <th />
            <th>{t("shell.connectionManager.flightLogId")}</th>
            <th>{t("shell.connectionManager.flightLogTime")}</th>
            <th>{t("shell.connectionManager.flightLogSize")}</th>
          </tr>
        </thead>
        <tbody>
          {logs.map((l) => (
            <tr
              key={l.id}
              data-log-id={l.id}
              onClick={() =>
                setPicked((p) => {
                  const next = new Set(p);
                  if (next.has(l.id)) next.delete(l.id);
                  else next.add(l.id);
                  return next;
                })
              }
            >
              <td>
                <Checkbox id={`fc-${l.id}`} labelText="" hideLabel checked={picked.has(l.id)} onChange={() => undefined} />
              </td>
              <td>{l.id}</td>
              <td>{l.timeUtcS > 0 ? localDateTime(l.timeUtcS * 1000) : "—"}</td>
              <td>{fcLogSizeText(l.sizeBytes)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Modal></DialogPortal>
  );
}

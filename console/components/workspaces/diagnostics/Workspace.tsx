// The Data Monitor ("diagnostics" on the rail): browse the streams of the endpoint in scope,
// subscribe to one on demand, read its newest message and watch what the subscribed streams
// deliver. The page polls the snapshot only while it is shown and the monitor runs; leaving
// it keeps its subscriptions running on the endpoint.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { JsonObject } from "../../../platform/bridge/records";
import { dataMonitorOps } from "../../../platform/runtime/store/dataMonitorOps";
import { shellStore, useShellStore } from "../../../platform/runtime/store/shellStore";
import { useTexts } from "../../../platform/runtime/texts";
import { ActiveStreams } from "./ActiveStreams";
import { rowOf, scopeOf, type TopicRow } from "./dataMonitorModel";
import { DataMonitorSession, SnapshotPoller } from "./dataMonitorSession";
import { NewestMessage } from "./NewestMessage";
import { StreamCatalog } from "./StreamCatalog";
import { useNow, useThrottled } from "./useThrottled";
import "./dataMonitor.css";

const CLOCK_TICK_MS = 500;
const INSPECTOR_THROTTLE_MS = 100;

const ignore = () => {};

export default function DataMonitorWorkspace() {
  const { t } = useTexts();
  const snapshot = useShellStore((s) => s.tessnetMonitor.snapshot) as JsonObject | null;
  const shown = useShellStore((s) => s.activeWorkspace === "diagnostics");
  const error = useShellStore((s) => s.tessnetMonitor.error);
  const runtimeStarted = snapshot?.runtimeStarted === true;
  const session = useMemo(() => new DataMonitorSession(dataMonitorOps), []);
  useSyncExternalStore(session.subscribe, session.getVersion);
  const now = useNow(CLOCK_TICK_MS);
  const scope = useMemo(() => scopeOf(snapshot), [snapshot]);
  const [listing, setListing] = useState(false);
  const listed = useRef(new Set<string>());

  useEffect(() => {
    session.setScope(scope, Date.now());
  }, [session, scope]);

  useEffect(() => {
    if (!shown || !runtimeStarted) return;
    const poller = new SnapshotPoller(
      () => dataMonitorOps.refreshTessnetMonitorSnapshot(),
      () => scopeOf(shellStore.getState().tessnetMonitor.snapshot as JsonObject | null).subscriptions.some((s) => s.subscribed),
    );
    poller.start();
    return () => poller.stop();
  }, [shown, runtimeStarted]);

  const requestList = async () => {
    setListing(true);
    try {
      await dataMonitorOps.requestTessnetTopicList(scope.connectionId ?? undefined);
    } finally {
      setListing(false);
    }
  };

  // The catalog is read once per scope when the endpoint has not given one yet.
  useEffect(() => {
    if (!shown || !scope.connected || scope.topics !== null || listed.current.has(scope.key)) return;
    listed.current.add(scope.key);
    void requestList();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, scope.key, scope.connected, scope.topics]);

  const rows: TopicRow[] | null = scope.topics ? scope.topics.map((topic) => rowOf(topic, scope, now, session.isPending(topic.name))) : null;
  const selectedRow = rows?.find((r) => r.topic.name === session.selected) ?? null;
  const inspected = useThrottled(selectedRow, INSPECTOR_THROTTLE_MS);
  // The throttled copy may lag a selection change by one interval; never show another stream.
  const inspectorRow = inspected && selectedRow && inspected.topic.name === selectedRow.topic.name ? inspected : selectedRow;
  const subscribedRows = (rows ?? []).filter((r) => r.subscribed);
  const totals = session.rates.totals(now);

  return (
    <section className="dm-workspace" data-testid="data-monitor" aria-label={t("shell.workspaceRail.items.diagnostics")} data-scope={scope.connectionId ?? ""}>
      {error && (
        <p className="dm-error" role="alert">
          {error}
        </p>
      )}
      <div className="dm-columns">
        <StreamCatalog
          rows={rows}
          connected={scope.connected}
          listing={listing}
          selected={session.selected}
          isPending={(name) => session.isPending(name)}
          onRefresh={() => void requestList()}
          onSelect={(name) => session.select(name)}
          onInspect={(row) => void session.inspect(row.topic, row.subscribed).catch(ignore)}
          onStop={(row) => void session.stop(row.topic).catch(ignore)}
        />
        <NewestMessage
          row={inspectorRow}
          connected={scope.connected}
          pending={inspectorRow ? session.isPending(inspectorRow.topic.name) || inspectorRow.state === "pending" : false}
          onInspect={(row) => void session.inspect(row.topic, row.subscribed).catch(ignore)}
          onStop={(row) => void session.stop(row.topic).catch(ignore)}
        />
        <ActiveStreams
          rows={subscribedRows}
          topicCount={rows?.length ?? 0}
          bytesPerSecond={totals.bytesPerSecond}
          messagesPerSecond={totals.messagesPerSecond}
          onSelect={(name) => session.select(name)}
          onStopAll={() => void session.stopAll(subscribedRows.map((r) => r.topic))}
        />
      </div>
    </section>
  );
}

// The Point Cloud workspace: onboard lidar mapping, the vehicle's stored clouds in the
// workspace's own viewer, and the map activation and relocalization seeding of its endpoint.

import { Button, Checkbox } from "@carbon/react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { getDesktopBridge } from "../../../platform/bridge/desktopBridge";
import type { JsonObject, TessnetDataFileEntry } from "../../../platform/bridge/records";
import { shellStore, useShellStore } from "../../../platform/runtime/store/shellStore";
import type { TessnetConnectionSnapshot } from "../../../platform/runtime/store/snapshotTypes";
import { useTexts } from "../../../platform/runtime/texts";
import { PointCloudCanvas } from "./PointCloudCanvas";
import { RemotePointCloudPicker, type PickerVehicle } from "./RemotePointCloudPicker";
import { slotActions, usePointCloudStore } from "./pointCloudSlots";
import { usePointCloudLoader } from "./usePointCloudLoader";
import {
  ageText,
  canActivateMap,
  canSendSeed,
  canStartMapping,
  canStopMapping,
  countText,
  DASH,
  EMPTY_SEED,
  eligibleVehicle,
  knownMap,
  mappingGate,
  mappingStateOf,
  rateText,
  relocalizationUsable,
  slotSummary,
  type LidarView,
  type SeedPose,
  endpointOutcome,
} from "./workspaceRules";
import "./pointcloud.css";
import "./pointcloudWorkspace.css";

const M = "shell.viewport.pointCloud.mapping";
const FL = "shell.viewport.pointCloud.float";
const R = "endpointOperations.relocalization";

type T = (key: string, values?: Record<string, string | number>) => string;
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function Panel({ title, summary, area, collapsible, expanded, onToggle, children, t }: { title: string; summary?: string; area: string; collapsible: boolean; expanded: boolean; onToggle?: () => void; children: ReactNode; t: T }) {
  return (
    <section className={`pcw-panel pcw-panel--${area}`} data-area={area} data-expanded={expanded}>
      <header className="pcw-panel__header">
        <h3>{title}</h3>
        {collapsible && (
          <Button kind="tertiary" size="sm" type="button" data-testid={`pcw-toggle-${area}`} onClick={onToggle}>
            {`${title} · ${expanded ? t(`${FL}.collapse`) : t(`${FL}.expand`)}`}
          </Button>
        )}
      </header>
      {summary && (
        <p className="pcw-panel__summary" data-testid={`pcw-summary-${area}`}>
          {summary}
        </p>
      )}
      {expanded && <div className="pcw-panel__body">{children}</div>}
    </section>
  );
}

function LidarDetails({ lidar, t, locale, onClose }: { lidar: LidarView; t: T; locale: string; onClose: () => void }) {
  const rows: [string, string][] = [
    [t(`${M}.lidarName`), lidar.lidarName || DASH],
    [t(`${M}.lidarTopic`), lidar.lidarTopic || DASH],
    [t(`${M}.imuTopic`), lidar.imuTopic || DASH],
    [t(`${M}.lidarRate`), rateText(lidar.lidarRateHz)],
    [t(`${M}.imuRate`), rateText(lidar.imuRateHz)],
    [t(`${M}.lidarAge`), ageText(lidar.lidarAgeSec)],
    [t(`${M}.imuAge`), ageText(lidar.imuAgeSec)],
    [t(`${M}.latestPoints`), countText(lidar.lidarPointNum, locale)],
    [t(`${M}.validPoints`), countText(lidar.lidarActualCount, locale)],
    [t(`${M}.frameCount`), countText(lidar.pointcloudFrameCount, locale)],
  ];
  return (
    <div className="pcw-dialog" role="dialog" aria-modal="true" aria-label={lidar.lidarName || t(`${M}.details`)} data-testid="pcw-lidar-details">
      <h3>{t(`${M}.detailsTitle`)}</h3>
      <dl>
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <Button kind="tertiary" size="sm" type="button" onClick={onClose}>
        ×
      </Button>
    </div>
  );
}

// The relocalization panel of one connection; results arriving after it is rebuilt are dropped.
function RelocalizationPanel({ connection, t }: { connection: TessnetConnectionSnapshot; t: T }) {
  const usable = relocalizationUsable(connection);
  const [open, setOpen] = useState(true);
  const [path, setPath] = useState("");
  const [running, setRunning] = useState(false);
  const [accepted, setAccepted] = useState<string | null>(null);
  const [result, setResult] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const [pose, setPose] = useState<SeedPose>(EMPTY_SEED);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const state = connection.relocalization && typeof connection.relocalization === "object" ? (connection.relocalization as JsonObject) : null;
  const reportedMap = typeof state?.mapPath === "string" ? state.mapPath : "";
  const map = knownMap(accepted, reportedMap);
  const stateText = typeof state?.state === "string" ? state.state : "";

  const run = async <R extends { accepted: boolean; message: string }>(call: () => Promise<R>, onAccepted: (r: R) => string) => {
    setRunning(true);
    setResult(null);
    try {
      const r = await call();
      if (!alive.current) return;
      setResult(endpointOutcome(r, onAccepted, t(`${R}.rejected`)));
    } catch (error) {
      if (alive.current) setResult({ kind: "error", text: errorText(error) });
    } finally {
      if (alive.current) setRunning(false);
    }
  };
  const activate = () =>
    run(
      () => shellStore.getState().activateTessnetRelocalizationMap(connection.connectionId, path),
      (r) => {
        const active = typeof r.activePath === "string" && r.activePath ? r.activePath : path.trim();
        setAccepted(active);
        const message = (typeof r.message === "string" && r.message.trim()) || t(`${R}.mapAccepted`);
        return `${t(`${R}.mapAccepted`)}: ${active} · ${String(r.pointCount ?? DASH)} ${t(`${R}.points`)} — ${message}`;
      },
    );
  const seed = () =>
    run(
      () => shellStore.getState().seedTessnetRelocalization(connection.connectionId, pose.hasRollPitch ? pose : { ...pose, roll: 0, pitch: 0 }),
      (r) => `${(typeof r.message === "string" && r.message.trim()) || t(`${R}.seedAccepted`)} — ${t(`${R}.bridgeSeed`)}: ${String(r.seedId ?? DASH)}`,
    );
  const numberInput = (field: "x" | "y" | "z" | "yaw" | "roll" | "pitch", label: string) => (
    <label key={field} className="pcw-field">
      <span>{label}</span>
      <input className="cds--text-input cds--text-input--sm"
        type="number"
        step={0.1}
        data-testid={`pcw-seed-${field}`}
        disabled={running || !usable}
        value={Number.isFinite(pose[field]) ? String(pose[field]) : ""}
        onChange={(e) => {
          const value = e.target.value.trim() === "" ? Number.NaN : Number(e.target.value);
          setPose((p) => ({ ...p, [field]: value }));
        }}
      />
    </label>
  );

  return (
    <details className="pcw-reloc" open={open} onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)} data-testid="pcw-relocalization">
      <summary>{stateText ? `${t(`${R}.title`)} · ${stateText}` : t(`${R}.title`)}</summary>
      {!usable ? (
        <p data-testid="pcw-reloc-unavailable">{t(`${R}.unavailable`)}</p>
      ) : (
        <>
          <p>{t(`${R}.groundOnly`)}</p>
          <p>{t(`${R}.mapHint`)}</p>
          <label className="pcw-field">
            <span>{t(`${R}.mapPath`)}</span>
            <input className="cds--text-input cds--text-input--sm" type="text" data-testid="pcw-map-path" placeholder="/data/maps/site.pcd" value={path} disabled={running} onChange={(e) => setPath(e.target.value)} />
          </label>
          <Button kind="tertiary" size="sm" type="button" data-testid="pcw-activate" disabled={!canActivateMap(path, running)} onClick={() => void activate()}>
            {t(`${R}.activate`)}
          </Button>
          <fieldset className="pcw-seed" disabled={running}>
            <legend>{t(`${R}.seedPose`)}</legend>
            {numberInput("x", "X (m)")}
            {numberInput("y", "Y (m)")}
            {numberInput("z", "Z (m)")}
            {numberInput("yaw", "YAW (rad)")}
            <Checkbox
              id="pcw-roll-pitch"
              className="pcw-check"
              labelText={t(`${R}.rollPitch`)}
              checked={pose.hasRollPitch}
              onChange={(_event, { checked }) => setPose((p) => ({ ...p, hasRollPitch: checked }))}
            />
            {pose.hasRollPitch && (
              <>
                {numberInput("roll", t(`${R}.roll`))}
                {numberInput("pitch", t(`${R}.pitch`))}
              </>
            )}
          </fieldset>
          <Button kind="tertiary" size="sm" type="button" data-testid="pcw-seed" disabled={!canSendSeed(pose, map, running)} onClick={() => void seed()}>
            {t(`${R}.seed`)}
          </Button>
          {result && (
            <p className={`pcw-result pcw-result--${result.kind}`} data-testid="pcw-reloc-result" role="status">
              {result.text}
            </p>
          )}
        </>
      )}
      {state ? (
        <dl className="pcw-reloc__state" data-testid="pcw-reloc-state">
          <dt>{t(`${R}.state`)}</dt>
          <dd>{stateText || DASH}</dd>
          <dt>{t(`${R}.activeMap`)}</dt>
          <dd>{reportedMap || DASH}</dd>
          <dt>{t(`${R}.points`)}</dt>
          <dd>{String(state.pointCount ?? DASH)}</dd>
          <dt>{t(`${R}.nodeSeed`)}</dt>
          <dd>{String(state.seedIdAccepted ?? DASH)}</dd>
          <dt>{t(`${R}.poseValid`)}</dt>
          <dd>{state.poseValid === true ? t(`${R}.valid`) : t(`${R}.invalid`)}</dd>
          <dt>{t(`${R}.confidence`)}</dt>
          <dd>{String(state.confidence ?? DASH)}</dd>
          <dt>{t(`${R}.stamp`)}</dt>
          <dd>{String(state.sourceStampNs ?? DASH)}</dd>
          {typeof state.detail === "string" && state.detail && (
            <>
              <dt>{t(`${R}.detail`)}</dt>
              <dd>{state.detail}</dd>
            </>
          )}
        </dl>
      ) : (
        <p>{t(`${R}.waiting`)}</p>
      )}
      <p className="pcw-note">{t(`${R}.counterHint`)}</p>
    </details>
  );
}

// Mapping start and stop for one vehicle; rebuilt (state dropped) when the vehicle changes.
function MappingActions({ vehicleName, gate, vehicleKey, connected, t }: { vehicleName: string | null; gate: ReturnType<typeof mappingGate>; vehicleKey: string | null; connected: boolean; t: T }) {
  const [running, setRunning] = useState<"start" | "stop" | null>(null);
  const [failed, setFailed] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const g = { ...gate, running: running !== null };
  const press = async (kind: "start" | "stop") => {
    if (!vehicleKey) return;
    setRunning(kind);
    setFailed(false);
    try {
      const bridge = getDesktopBridge();
      const result = kind === "start" ? await bridge.mappingStart(vehicleKey) : await bridge.mappingStop(vehicleKey);
      if (alive.current && (result as JsonObject).success !== true) setFailed(true);
    } catch {
      if (alive.current) setFailed(true);
    } finally {
      if (alive.current) setRunning(null);
    }
  };
  const failure = `${t(`${M}.failed`)} ${t(`${FL}.retryHint`)}`;
  const state = failed ? failure : running === "start" ? t(`${FL}.starting`) : running === "stop" ? t(`${FL}.stopping`) : gate.accumulating ? t(`${M}.accumulating`) : t(`${M}.idle`);
  const summary = `${vehicleName ?? t(`${M}.selectVehicle`)} · ${state}`;
  return (
    <Panel title={t(`${M}.title`)} summary={summary} area="mapping" collapsible={false} expanded t={t}>
      <div className="pcw-actions">
        <Button kind="tertiary" size="sm" type="button" data-testid="pcw-start-mapping" disabled={!canStartMapping(g)} onClick={() => void press("start")}>
          {t(`${M}.start`)}
        </Button>
        <Button kind="tertiary" size="sm" type="button" data-testid="pcw-stop-mapping" disabled={!canStopMapping(g)} onClick={() => void press("stop")}>
          {t(`${M}.stop`)}
        </Button>
      </div>
      <ul className="pcw-notes">
        {!vehicleName && <li>{t(`${M}.selectVehicle`)}</li>}
        {vehicleName && !connected && <li>{t(`${M}.connectionRequired`)}</li>}
        {vehicleName && connected && !gate.fresh && <li>{t(`${M}.stale`)}</li>}
        {running && <li>{running === "start" ? t(`${FL}.starting`) : t(`${FL}.stopping`)}</li>}
      </ul>
    </Panel>
  );
}

export default function PointCloudWorkspace() {
  const { t, locale } = useTexts();
  const vehicle = useShellStore((s) => (s.selectedDroneId ? s.tessnetMonitor.vehiclesById[s.selectedDroneId] : undefined));
  const connectionsById = useShellStore((s) => s.tessnetMonitor.connectionsById);
  const lidarCardVisible = useShellStore((s) => s.lidarInfoCardVisible);
  const active = useShellStore((s) => s.activeWorkspace === "pointcloud");
  const budget = useShellStore((s) => s.pointCloudRenderBudget);
  const theme = useShellStore((s) => s.resolvedTheme);
  const viewCubeVisible = useShellStore((s) => s.viewCubeVisible);
  const asset = usePointCloudStore((s) => s.assets.workspace);
  const bridge = useMemo(() => getDesktopBridge(), []);
  const loader = usePointCloudLoader("workspace", { bridge });
  const [lidarOpen, setLidarOpen] = useState(true);
  const [filesOpen, setFilesOpen] = useState(false);
  const [details, setDetails] = useState<LidarView | null>(null);

  const eligible = eligibleVehicle(vehicle, connectionsById, Date.now());
  const eligibleKey = eligible?.descriptor.vehicleKey ?? null;
  const connection = eligible ? connectionsById[eligible.descriptor.connectionId] : undefined;
  const gate = mappingGate(eligible, false);
  const mapping = mappingStateOf(eligible);
  const name = vehicle ? (typeof vehicle.descriptor.displayName === "string" && vehicle.descriptor.displayName) || vehicle.descriptor.entityUid : null;

  // Another vehicle (or none) cancels any workspace load and empties the viewer.
  const previous = useRef<string | null>(eligibleKey);
  useEffect(() => {
    if (previous.current === eligibleKey) return;
    previous.current = eligibleKey;
    loader.cancelPointCloudLoad();
    slotActions("workspace").clear();
    shellStore.getState().clearPointCloudAsset("workspace");
    setDetails(null);
  }, [eligibleKey, loader]);

  const picker: PickerVehicle | null = eligible
    ? {
        vehicleKey: eligible.descriptor.vehicleKey,
        capabilities: eligible.descriptor.capabilities ?? [],
        dataFiles: Array.isArray(eligible.dataFiles) ? (eligible.dataFiles as TessnetDataFileEntry[]) : undefined,
      }
    : null;

  const lidars = mapping?.lidars ?? [];
  const lidarState = vehicle?.mappingStateFresh === false ? t(`${M}.stale`) : gate.accumulating ? t(`${M}.running`) : t(`${M}.idle`);
  const lidarSummary = lidars.length ? `${t(`${FL}.radarCount`, { count: lidars.length })} · ${lidarState}` : t(`${M}.waiting`);

  const slot = slotSummary(asset);
  const filesSummary =
    filesOpen && eligible && !slot
      ? undefined
      : slot
        ? slot.state === "ready"
          ? t(`${FL}.loadedFile`, { name: slot.name })
          : slot.state === "error"
            ? t(`${FL}.errorFile`, { name: slot.name })
            : `${t(`${FL}.loadingFile`, { name: slot.name })}${slot.percent !== null ? ` ${slot.percent}%` : ""}`
        : t(`${FL}.noFile`);

  const loadedOrBusy = asset.loadState === "loading" || asset.loadState === "ready" || asset.loadState === "error";
  const closeSlot = () => {
    loader.cancelPointCloudLoad();
    slotActions("workspace").clear();
    shellStore.getState().clearPointCloudAsset("workspace");
  };

  return (
    <section className="pointcloud-workspace" data-testid="pointcloud-workspace" data-vehicle={eligibleKey ?? ""} data-slot-state={asset.loadState} data-slot-file={asset.fileName ?? ""}>
      <div className="pcw-viewer">{active && <PointCloudCanvas slot="workspace" active maxPoints={budget.targetPoints} chunkBatch={budget.chunkBatch} theme={theme} viewCube={viewCubeVisible} />}</div>
      <div className="pcw-panels">
        {lidarCardVisible && (
          <Panel title={t(`${M}.infoTitle`)} summary={lidarSummary} area="radar" collapsible expanded={lidarOpen} onToggle={() => setLidarOpen((o) => !o)} t={t}>
            {vehicle?.mappingStateFresh === false && <p className="pcw-warning">{t(`${M}.stale`)}</p>}
            {mapping?.error.trim() && <p className="pcw-error">{mapping.error}</p>}
            {lidars.length === 0 && !mapping?.error.trim() && <p>{t(`${M}.waiting`)}</p>}
            {lidars.map((lidar, i) => (
              <div key={`${lidar.lidarName ?? ""}-${i}`} className="pcw-lidar" data-testid="pcw-lidar">
                <Button kind="tertiary" size="sm" type="button" onClick={() => setDetails(lidar)}>
                  {lidar.lidarName || DASH}
                </Button>
                <span className="pcw-chip">{lidar.lidarRunning ? t(`${M}.running`) : t(`${M}.stopped`)}</span>
                <span className="pcw-chip">{lidar.pointcloudAccumulating ? t(`${M}.accumulating`) : t(`${M}.idle`)}</span>
                <span>
                  {rateText(lidar.lidarRateHz)} / {rateText(lidar.imuRateHz)}
                </span>
              </div>
            ))}
          </Panel>
        )}
        <MappingActions key={eligibleKey ?? ""} vehicleName={name} gate={gate} vehicleKey={eligibleKey} connected={eligible !== null} t={t} />
        <Panel title={t(`${FL}.files`)} summary={filesSummary} area="files" collapsible expanded={filesOpen} onToggle={() => setFilesOpen((o) => !o)} t={t}>
          <RemotePointCloudPicker bridge={bridge} vehicle={picker} loader={loader} slot="workspace" variant="inline" active={filesOpen && picker !== null} />
          <Button kind="tertiary" size="sm" type="button" data-testid="pcw-close-cloud" disabled={!loadedOrBusy} onClick={closeSlot}>
            {t("shell.viewport.pointCloud.picker.close")}
          </Button>
          {connection && (
            <RelocalizationPanel
              key={`${connection.connectionId}|${String(connection.sessionId ?? "")}|${String(connection.state ?? "")}|${String(connection.relocalizationSupported === true)}`}
              connection={connection}
              t={t}
            />
          )}
        </Panel>
      </div>
      {details && <LidarDetails lidar={details} t={t} locale={locale} onClose={() => setDetails(null)} />}
    </section>
  );
}

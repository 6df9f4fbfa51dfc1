// The workbench: the workspace rail, the workspace slots (each mounted on first use and kept),
// and the Main View with its notification stack, object panel and log console.
import { useEffect, useState } from "react";
import { Button, Modal } from "@carbon/react";
import { Network_3, Cube, DataView, Debug, DroneFront, ChartScatter, SettingsAdjust, SidePanelClose, SidePanelOpen, Video, type CarbonIconType } from "@carbon/icons-react";
import { DialogPortal } from "./DialogPortal";
import { store, useShell } from "./useShell";
import { priorityRecovery, railClick, railEntries, type RailEntry, type Workspace } from "./shellRules";
import { t } from "../../platform/runtime/texts";
import { LogConsole } from "./LogConsole";
import { NotificationStack } from "./NotificationStack";
import { StatusDisplay } from "./StatusDisplay";
import { ResourceStrip } from "./ResourceStrip";
import { panelDataState } from "./resourceStrip";
import { connectionEvidence } from "../../platform/runtime/store/connectionEvidence";
import { CommandBay } from "./commandBay/CommandBay";
import { EmergencyStopDialog } from "./commandBay/EmergencyStopDialog";
import { MainViewScene } from "./scene/MainViewScene";
import { WorkspaceView } from "./workspaceViews";
import { openAddConnection } from "../../platform/runtime/store/connectionManager";
import { advertisesMapping, fleetCapable } from "../../platform/runtime/store/derived";
import { descriptorOf } from "../../platform/runtime/connections/snapshotView";
import type { JsonObject } from "../../platform/bridge/records";

const RAIL_ICONS: Partial<Record<Workspace, CarbonIconType>> = {
  operations: Cube,
  fleet: DroneFront,
  video: Video,
  pointcloud: ChartScatter,
  diagnostics: DataView,
  maintenance: SettingsAdjust,
  tessnet: Debug,
};

// Whether the selected vehicle advertises the mapping capability the Point Cloud workspace needs.
// The answer is what the hook follows, not the vehicle: its record is new with each telemetry
// batch, and following it drew the whole workbench again twenty times a second.
function useMappingCapable(): boolean {
  return useShell((s) => {
    const selected = s.selectedDroneId ? (s.tessnetMonitor.vehiclesById[s.selectedDroneId] as unknown as JsonObject | undefined) : undefined;
    return advertisesMapping(descriptorOf(selected).capabilities);
  });
}

function WorkspaceRail({ onConnectionRequired, collapsed, setCollapsed }: { onConnectionRequired: () => void; collapsed: boolean; setCollapsed: (next: (c: boolean) => boolean) => void }) {
  const cards = useShell((s) => s.connectedDroneIds);
  const active = useShell((s) => s.activeWorkspace);
  const fleetUsable = useShell((s) => Object.values(s.tessnetMonitor.vehiclesById as unknown as Record<string, JsonObject>).some((v) => fleetCapable(descriptorOf(v))));
  const mapping = useMappingCapable();
  const entries = railEntries(cards.length > 0, ["operations", "video", "diagnostics", "tessnet", "maintenance"], fleetUsable, mapping);
  const click = (entry: RailEntry) => {
    const outcome = railClick(entry, cards.length > 0);
    if (outcome.kind === "connectionRequired") onConnectionRequired();
    else if (outcome.kind === "select") store().selectWorkspace(outcome.workspace);
  };
  const button = (entry: RailEntry) => {
    const label = t(`shell.workspaceRail.items.${entry.id}`);
    const Icon = RAIL_ICONS[entry.id] ?? Cube;
    const selected = entry.id === active;
    // A disabled entry says why on hover; the reason is its own text.
    const reason = entry.disabled ? t(`shell.workspaceRail.disabledReasons.${entry.id}`) : undefined;
    return (
      <Button
        key={entry.id}
        kind="ghost"
        size="lg"
        className={selected ? "gcs-rail__item gcs-rail__item--selected" : "gcs-rail__item"}
        data-workspace={entry.id}
        aria-disabled={entry.disabled || undefined}
        aria-current={selected ? "page" : undefined}
        aria-label={collapsed ? label : undefined}
        title={reason ?? (collapsed ? label : undefined)}
        onClick={() => click(entry)}
      >
        <Icon size={20} className="gcs-rail__icon" aria-hidden="true" />
        <span className="gcs-rail__label">{label}</span>
      </Button>
    );
  };
  return (
    <nav className="gcs-rail" aria-label={t("shell.workspaceRail.ariaLabel")} data-collapsed={collapsed}>
      <div className="gcs-rail__primary">{entries.filter((e) => e.group === "primary").map(button)}</div>
      <div className="gcs-rail__secondary">
        {entries.filter((e) => e.group === "secondary").map(button)}
        <Button
          kind="ghost"
          size="md"
          className="gcs-rail__item gcs-rail__collapse"
          data-testid="rail-collapse"
          aria-label={collapsed ? t("shell.workspaceRail.expand") : t("shell.workspaceRail.collapse")}
          onClick={() => setCollapsed((c) => !c)}
        >
          {collapsed ? <SidePanelOpen size={20} className="gcs-rail__icon" aria-hidden="true" /> : <SidePanelClose size={20} className="gcs-rail__icon" aria-hidden="true" />}
          <span className="gcs-rail__label">{collapsed ? t("shell.workspaceRail.expand") : t("shell.workspaceRail.collapse")}</span>
        </Button>
      </div>
    </nav>
  );
}

function ObjectPanel() {
  const cards = useShell((s) => s.connectedDroneIds);
  const selected = useShell((s) => s.selectedDroneId);
  const dataState = useShell((s) =>
    panelDataState(s.tessnetMonitor.snapshot, s.tessnetMonitor.snapshot?.vehicles ?? [], s.selectedDroneId, (c) => connectionEvidence(c, Date.now()).allowsRealtime),
  );
  if (cards.length === 0) {
    return (
      <aside className="gcs-object-panel" data-testid="object-panel">
        <div className="gcs-empty">
          <Network_3 size={32} className="gcs-empty__icon" aria-hidden="true" />
          <p className="gcs-empty__title">{t("shell.connectionRequired.title")}</p>
          <p className="gcs-empty__copy">{t("shell.connectionRequired.copy")}</p>
          <Button kind="primary" size="md" renderIcon={Network_3} data-testid="empty-connect" onClick={openAddConnection}>
            {t("shell.connectionRequired.connect")}
          </Button>
        </div>
      </aside>
    );
  }
  if (selected && cards.includes(selected)) {
    // The command bay fills this panel; it is rebuilt for each focused vehicle.
    return (
      <aside className="gcs-object-panel" data-testid="object-panel" data-focused={selected}>
        <CommandBay key={selected} />
        <EmergencyStopDialog />
        {dataState !== "unavailable" && <ResourceStrip />}
      </aside>
    );
  }
  return (
    <aside className="gcs-object-panel" data-testid="object-panel">
      <div className="gcs-empty">
        <Cube size={32} className="gcs-empty__icon" aria-hidden="true" />
        <h3 className="gcs-empty__title">{t("shell.objectPanel.emptyHeading")}</h3>
        <p className="gcs-empty__copy">{t("shell.objectPanel.emptyCopy")}</p>
      </div>
    </aside>
  );
}

function MainView({ active }: { active: boolean }) {
  return (
    <div className="gcs-main" data-active={active}>
      <section className="gcs-viewport" aria-label="viewport">
        <MainViewScene active={active} />
        <NotificationStack />
        <StatusDisplay />
      </section>
      <ObjectPanel />
      <LogConsole />
    </div>
  );
}

export default function Workbench() {
  const active = useShell((s) => s.activeWorkspace);
  const [visited, setVisited] = useState<Workspace[]>(["operations"]);
  const [askConnection, setAskConnection] = useState(false);
  // The rail's collapsed state is local view state: it is not stored.
  const [collapsed, setCollapsed] = useState(false);
  const recovery = useShell((s) => {
    const card = s.connectedDroneIds.includes(s.selectedDroneId) ? s.fleet.find((c) => c.id === s.selectedDroneId) : undefined;
    return priorityRecovery(card);
  });
  const mapping = useMappingCapable();
  // The Point Cloud workspace needs the mapping capability: losing it returns to the Main View.
  useEffect(() => {
    if (active === "pointcloud" && !mapping) store().selectWorkspace("operations");
  }, [active, mapping]);
  useEffect(() => {
    if (visited.includes(active)) return;
    const frame = requestAnimationFrame(() => setVisited((v) => (v.includes(active) ? v : [...v, active])));
    return () => cancelAnimationFrame(frame);
  }, [active, visited]);
  return (
    <div
      className="gcs-workbench"
      data-workspace={active}
      data-full-workspace={active !== "operations" || undefined}
      data-rail-collapsed={collapsed}
      data-priority-recovery={recovery || undefined}
    >
      <WorkspaceRail onConnectionRequired={() => setAskConnection(true)} collapsed={collapsed} setCollapsed={setCollapsed} />
      <div className="gcs-slots">
        <div className="gcs-slot" data-slot="operations" hidden={active !== "operations"}>
          <MainView active={active === "operations"} />
        </div>
        {visited
          .filter((w) => w !== "operations" && w !== "terminal")
          .map((w) => (
            // Each workspace fills its slot; the slot stays mounted once visited.
            <div key={w} className="gcs-slot" data-slot={w} data-active={w === active} hidden={w !== active}>
              {w === "pointcloud" && !mapping ? null : <WorkspaceView id={w} />}
            </div>
          ))}
      </div>
      <DialogPortal>
      <Modal closeButtonLabel={t("shell.app.closeDialog")}
        open={askConnection}
        size="xs"
        data-testid="connection-required"
        modalHeading={t("shell.connectionRequired.title")}
        primaryButtonText={t("shell.connectionRequired.connect")}
        secondaryButtonText={t("shell.connectionRequired.cancel")}
        onRequestClose={() => setAskConnection(false)}
        onRequestSubmit={() => {
          setAskConnection(false);
          openAddConnection();
        }}
      >
        <p>{t("shell.connectionRequired.copy")}</p>
      </Modal>
      </DialogPortal>
    </div>
  );
}

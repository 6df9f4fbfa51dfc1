// The command bay's operations on the console store: sending commands, planner cancel, the
// feature requests, the emergency stop and the notification adapter. They live beside the
// store and reach the back end only through the current bridge.

import { getDesktopBridge, type DesktopBridge } from "../../bridge/desktopBridge";
import type { JsonObject, TessnetMonitorCommand, TessnetMonitorCommandAck, TessnetMonitorSnapshot } from "../../bridge/records";
import { reportFrontendBridgeFailure } from "../frontendDiagnostics";
import type { ShellStore } from "../store/shellStore";
import { shellStore } from "../store/shellStore";
import { recordSessionEvent } from "../sessionLog";
import type { ConsoleLocale } from "../texts/languages";
import { systemClock, type Clock } from "./clock";
import { ActionLifecycle } from "./actionLifecycle";
import { renewalClock } from "./renewalClock";
import { confirmEmergencyStop, settleStops, type EmergencyStopState } from "./emergencyStop";
import type { CommandNotification, NotificationSink } from "./notifications";
import { evaluateReadiness } from "./readinessGates";
import { ReadinessNoticePublisher } from "./readinessNotices";
import { ControlStopNotices } from "./controlStopNotices";
import { asText, connectionOfVehicle, controllerFrameOf, findVehicle } from "./snapshotView";
import { translator } from "./screenTexts";

export const SESSION_NOT_READY = "session not ready: 请先选择控制设备";

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class BayOperations {
  readonly notifications: NotificationSink & { clearSource(source: "readiness"): void };
  readonly actions: ActionLifecycle;

  constructor(
    readonly store: ShellStore = shellStore,
    readonly bridge: () => DesktopBridge = getDesktopBridge,
    readonly clock: Clock = systemClock,
    // Renewals of continuous controls must keep time in a hidden page too.
    readonly renewals: Clock = clock === systemClock ? renewalClock() : clock,
  ) {
    this.notifications = {
      upsert: (notification) => this.upsertNotification(notification),
      dismiss: (id) => this.store.getState().dismissViewportNotification(id),
      clearSource: (source) => this.store.getState().clearViewportNotifications(source),
    };
    this.actions = new ActionLifecycle({
      clock: renewals,
      snapshot: () => this.snapshot(),
      controllerFrame: (vehicleKey) => controllerFrameOf(findVehicle(this.snapshot(), vehicleKey)),
      sendForVehicle: (vehicleKey, command) => this.sendTessnetMonitorCommandForVehicle(vehicleKey, command),
      plannerCancelForVehicle: (vehicleKey) => this.requestTessnetPlannerCancelForVehicle(vehicleKey),
      notifications: this.notifications,
    });
    this.store.subscribe((state, previous) => {
      if (state.tessnetMonitor.snapshot !== previous.tessnetMonitor.snapshot) this.settleEmergencyStops();
    });
  }

  snapshot(): TessnetMonitorSnapshot | null {
    return (this.store.getState().tessnetMonitor.snapshot as unknown as TessnetMonitorSnapshot | null) ?? null;
  }

  locale(): ConsoleLocale {
    return this.store.getState().locale as ConsoleLocale;
  }

  private upsertNotification(notification: CommandNotification): void {
    this.store.getState().upsertViewportNotification({
      id: notification.id,
      correlationId: notification.correlationId,
      title: notification.title,
      detail: notification.detail,
      severity: notification.severity,
      source: notification.source,
      phase: notification.phase,
      dismissPolicy: notification.dismissPolicy,
      vehicleKey: notification.vehicleKey,
    });
  }

  private setMonitorError(error: unknown): void {
    const message = errorMessage(error);
    this.store.setState((state) => ({ tessnetMonitor: { ...state.tessnetMonitor, error: message } }));
  }

  recordSessionEvent(event: string, fields: JsonObject): void {
    recordSessionEvent(this.bridge(), event, fields);
  }

  async sendTessnetMonitorCommand(command: TessnetMonitorCommand): Promise<TessnetMonitorCommandAck> {
    const state = this.store.getState();
    state.recordOperatorAction("command", { kind: asText(command.kind) });
    const vehicleKey = state.selectedVehicleKey();
    try {
      if (!vehicleKey) throw new Error(SESSION_NOT_READY);
      const ack = await this.bridge().sendTessnetMonitorCommand(vehicleKey, command);
      await this.store.getState().refreshTessnetSnapshot().catch(() => null);
      return ack;
    } catch (error) {
      this.setMonitorError(error);
      throw error;
    }
  }

  async sendTessnetMonitorCommandForVehicle(vehicleKey: string, command: TessnetMonitorCommand): Promise<TessnetMonitorCommandAck> {
    this.store.getState().recordOperatorAction("command", { kind: asText(command.kind), vehicleKey });
    try {
      return await this.bridge().sendTessnetMonitorCommand(vehicleKey, command);
    } catch (error) {
      this.setMonitorError(error);
      throw error;
    }
  }

  async requestTessnetPlannerCancelForVehicle(vehicleKey: string): Promise<void> {
    const result = await this.bridge().requestTessnetPlannerCancel(vehicleKey);
    if (result.accepted !== true) throw new Error(asText(result.message) || translator(this.locale())("shell.objectPanel.commandBay.plannerCancelRejected"));
  }

  // Feature requests for the selected connection; each returns a snapshot to take in.
  private async featureRequest(
    operation: string,
    call: (bridge: DesktopBridge, connectionId: string) => Promise<TessnetMonitorSnapshot>,
    options: { background?: boolean; action?: { name: string; feature: string } } = {},
  ): Promise<void> {
    const state = this.store.getState();
    const connectionId = state.selectedConnectionId();
    if (!connectionId) return;
    if (options.action) state.recordOperatorAction(options.action.name, { feature: options.action.feature, vehicleKey: state.selectedVehicleKey() });
    const bridge = this.bridge();
    try {
      const snapshot = await call(bridge, connectionId);
      // A background list for a connection that went away meanwhile is not taken in.
      if (options.background && !this.store.getState().tessnetMonitor.connectionsById[connectionId]) return;
      this.store.getState().ingestTessnetSnapshot(snapshot, this.store.getState().tessnetMonitor.busy);
    } catch (error) {
      reportFrontendBridgeFailure(bridge, operation, error);
      throw error;
    }
  }

  requestTessnetFeatureList(options: { background?: boolean } = {}): Promise<void> {
    return this.featureRequest("feature.list", (bridge, id) => bridge.requestTessnetFeatureList(id), options);
  }

  requestTessnetFeatureDetail(name: string): Promise<void> {
    return this.featureRequest("feature.detail", (bridge, id) => bridge.requestTessnetFeatureDetail(id, name));
  }

  requestTessnetFeatureStart(name: string): Promise<void> {
    return this.featureRequest("feature.start", (bridge, id) => bridge.requestTessnetFeatureStart(id, name), { action: { name: "feature.start", feature: name } });
  }

  requestTessnetFeatureStop(name: string): Promise<void> {
    return this.featureRequest("feature.stop", (bridge, id) => bridge.requestTessnetFeatureStop(id, name), { action: { name: "feature.stop", feature: name } });
  }

  emergencyState(): EmergencyStopState {
    return this.store.getState().emergencyStop;
  }

  setEmergencyState(next: EmergencyStopState): void {
    this.store.setState({ emergencyStop: next });
  }

  confirmEmergencyStop(): Promise<void> {
    return confirmEmergencyStop({
      get: () => this.emergencyState(),
      set: (next) => this.setEmergencyState(next),
      snapshot: () => this.snapshot(),
      sendForVehicle: (vehicleKey, command) => this.sendTessnetMonitorCommandForVehicle(vehicleKey, command),
      notifications: this.notifications,
    });
  }

  // A stopped vehicle back in a new session that reports no stop is free again.
  private settleEmergencyStops(): void {
    const state = this.emergencyState();
    if (Object.keys(state.stops).length === 0) return;
    const next = settleStops(state, this.snapshot());
    if (next !== state) this.setEmergencyState(next);
  }
}

let shared: BayOperations | null = null;

// The page's one set: active actions and their feedback live as long as the page.
export function bayOperations(): BayOperations {
  shared ??= new BayOperations();
  return shared;
}

// The shell's readiness notices for the selected vehicle, and the notices of controls the
// station stopped for silence, kept in step with every store change.
export function startReadinessNotices(ops: BayOperations = bayOperations()): () => void {
  const publisher = new ReadinessNoticePublisher(ops.clock, ops.notifications);
  const update = () => {
    const snapshot = ops.snapshot();
    const vehicleKey = ops.store.getState().selectedVehicleKey();
    const connection = connectionOfVehicle(snapshot, findVehicle(snapshot, vehicleKey));
    publisher.update(
      { vehicleKey, connectionId: asText(connection?.connectionId), connectionState: asText(connection?.state) },
      evaluateReadiness(snapshot, vehicleKey, ops.clock.now()),
    );
  };
  const stops = new ControlStopNotices(ops.notifications, (vehicleKey) => {
    const descriptor = findVehicle(ops.snapshot(), vehicleKey)?.descriptor;
    const name = typeof descriptor === "object" && descriptor !== null && !Array.isArray(descriptor) ? asText(descriptor.displayName) : "";
    return name || vehicleKey;
  });
  update();
  stops.update(ops.snapshot()?.logs);
  const unsubscribe = ops.store.subscribe((state, previous) => {
    if (state.tessnetMonitor.snapshot !== previous.tessnetMonitor.snapshot || state.selectedDroneId !== previous.selectedDroneId) update();
    if (state.tessnetMonitor.snapshot !== previous.tessnetMonitor.snapshot) stops.update(ops.snapshot()?.logs);
  });
  return () => {
    unsubscribe();
    publisher.dispose();
  };
}

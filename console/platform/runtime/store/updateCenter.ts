// The update center: one record in the store and the operations that walk the host's updater
// through check, download, verify, stage, install, cancel, rollback and repair. Every step keeps
// state, progress and stage current, refuses an installation while a safety condition holds,
// and leaves an audit entry in the console log.

import type { DesktopBridge } from "../../bridge/desktopBridge";
import type { JsonObject, JsonValue, OperationRequest } from "../../bridge/records";
import type { NotificationSeverity, ShellState, VehicleCard } from "./types";
import type { ShellStore } from "./shellStore";

export type PendingConfirmation = "restart" | "flash" | "recovery-install";
export type MaintenanceLock = "clear" | "flight-lock" | "operator-lock";

export interface UpdateReleaseInfo extends JsonObject {
  releaseId: string;
  target: string;
}

export interface UpdateCenter {
  state: string;
  channel: string;
  checkedAt: string | null;
  serverId: string | null;
  reason: string | null;
  releases: UpdateReleaseInfo[];
  selectedReleaseId: string | null;
  progressPercent: number;
  stageIndex: number;
  stageLabel: string | null;
  stagingPath: string | null;
  rollbackMarkerPath: string | null;
  repairMarkerPath: string | null;
  checksumVerified: boolean;
  signatureVerified: boolean;
  blockingReasons: string[];
  pendingConfirmation: PendingConfirmation | null;
  error: string | null;
}

export function initialUpdateCenter(): UpdateCenter {
  return {
    state: "idle",
    channel: "stable",
    checkedAt: null,
    serverId: null,
    reason: null,
    releases: [],
    selectedReleaseId: null,
    progressPercent: 0,
    stageIndex: 0,
    stageLabel: null,
    stagingPath: null,
    rollbackMarkerPath: null,
    repairMarkerPath: null,
    checksumVerified: false,
    signatureVerified: false,
    blockingReasons: [],
    pendingConfirmation: null,
    error: null,
  };
}

export const NO_RELEASE_SELECTED = "No update release is selected.";
export const VERIFICATION_FAILED = "Update artifact verification failed.";
export const STAGE_NEEDS_VERIFICATION = "Update must pass checksum and signature verification before staging.";
const GCS_TARGET = "gcs-desktop";

// The processor family of this machine, from the page's platform text ("Linux x86_64",
// "Linux aarch64", ...). The host's platform name says nothing about it, and offering another
// machine's build would install something that cannot run here.
export function hostArchitecture(platformText: string): "x86_64" | "arm64" {
  const text = platformText.toLowerCase();
  return /aarch64|arm64|armv8|\barm\b/.test(text) ? "arm64" : "x86_64";
}

function pagePlatformText(): string {
  if (typeof navigator === "undefined") return "";
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return [navigator.platform, data?.platform, navigator.userAgent].filter(Boolean).join(" ");
}

// The record as stored; a record that was never initialised reads as the initial one (the
// same object each time, so that subscribers see no change).
// What a new check or a cleared run starts from: no progress, nothing staged or verified.
const NO_RELEASE_PROGRESS = {
  progressPercent: 0,
  stageIndex: 0,
  stageLabel: null,
  stagingPath: null,
  rollbackMarkerPath: null,
  repairMarkerPath: null,
  checksumVerified: false,
  signatureVerified: false,
  pendingConfirmation: null,
  error: null,
} as const satisfies Partial<UpdateCenter>;

const NOT_YET_WRITTEN: UpdateCenter = Object.freeze(initialUpdateCenter()) as UpdateCenter;
export function readUpdateCenter(state: Pick<ShellState, "updateCenter">): UpdateCenter {
  const record = state.updateCenter as unknown as Partial<UpdateCenter>;
  return typeof record?.state === "string" ? (record as UpdateCenter) : NOT_YET_WRITTEN;
}

export function selectedRelease(center: UpdateCenter): UpdateReleaseInfo | null {
  return center.releases.find((release) => release.releaseId === center.selectedReleaseId) ?? center.releases[0] ?? null;
}

export function maintenanceLockOf(state: Pick<ShellState, "maintenanceWorkbench">): MaintenanceLock {
  const lock = state.maintenanceWorkbench?.maintenanceLock;
  return lock === "clear" || lock === "operator-lock" || lock === "flight-lock" ? lock : "flight-lock";
}

// The vehicles the update concerns: those of the selected fleet group, else the selected one.
// The built-in stand-in cards are no vehicles and concern no update.
export function updateMembers(state: ShellState): VehicleCard[] {
  const group = state.selectedFleetGroupId ? state.fleetGroups.find((g) => g.id === state.selectedFleetGroupId) : undefined;
  const ids = group ? group.memberIds : [state.selectedDroneId];
  return ids.map((id) => state.fleet.find((card) => card.id === id)).filter((card): card is VehicleCard => !!card && !card.template);
}

export function blockingReasons(state: ShellState, center: UpdateCenter, release: UpdateReleaseInfo | null): string[] {
  const members = updateMembers(state);
  const reasons: string[] = [];
  const add = (reason: string) => {
    if (!reasons.includes(reason)) reasons.push(reason);
  };
  if (members.some((m) => m.phase === "mission-active")) add("mission-active");
  if (members.some((m) => m.linkState === "lost")) add("link-lost");
  if (members.some((m) => m.failsafe !== "clear" || m.phase === "degraded-vision")) add("unsafe-degraded-state");
  if (state.emergencyStop.open || Object.keys(state.emergencyStop.stops).length > 0) add("emergency-stop-flow");
  if (center.state === "installing" || center.state === "restarting") add("ota-critical-stage");
  if (release && release.compatibilityStatus === "blocked") {
    const text = typeof release.compatibilityReason === "string" ? release.compatibilityReason : "";
    add(text || "compatibility-blocked");
  }
  if ((!release || release.target !== GCS_TARGET) && maintenanceLockOf(state) !== "operator-lock") add("maintenance-lock-required");
  return reasons;
}

export function buildCheckRequest(state: ShellState, channel: string, platformText: string): OperationRequest {
  const host = state.hostInfo;
  const members = updateMembers(state);
  const devices: JsonValue[] = [{ target: GCS_TARGET, component: GCS_TARGET, version: host.appVersion }];
  for (const member of members) {
    devices.push({
      target: "px4-fcu",
      component: "px4-fcu",
      version: "1.14.0",
      boardModel: member.kind,
      bootloaderVersion: "1.14.0",
      capabilities: ["parameter-backup", "exclusive-lock"],
    });
  }
  return {
    appVersion: host.appVersion,
    platform: host.platform,
    arch: hostArchitecture(platformText),
    runtimeMode: state.runtimeMode,
    channel,
    clientId: host.configDir ?? "vantor-gcs-web",
    // The host's request record holds a text here: no group selected is the empty id.
    fleetId: state.selectedFleetGroupId || "",
    selectedDevices: devices,
    capabilityFlags: ["manifest-signature", "sha256", "package-signature", "maintenance-lock"],
  };
}

export type CheckOutcome = { status: "completed"; result: JsonObject } | { status: "failed"; error: string };

export interface UpdateCenterOperations {
  setUpdateChannel(channel: string): void;
  selectUpdateRelease(releaseId: string): void;
  checkForUpdates(): Promise<CheckOutcome>;
  downloadUpdate(): Promise<void>;
  verifyUpdate(): Promise<void>;
  stageUpdate(): Promise<void>;
  requestUpdateInstall(): void;
  confirmUpdateInstall(): Promise<void>;
  cancelBeforeFlash(): Promise<void>;
  rollbackUpdate(): Promise<void>;
  repairUpdate(): Promise<void>;
  clearCompletedUpdate(): void;
}

export interface UpdateCenterOptions {
  bridge: () => DesktopBridge;
  platformText?: () => string;
}

// A refusal raised by the console itself keeps its text; anything the host reports is replaced
// by the step's own text.
class ConsoleRefusal extends Error {}

const text = (value: JsonValue | undefined): string | null => (typeof value === "string" ? value : null);

export function updateCenterOperations(store: ShellStore, options: UpdateCenterOptions): UpdateCenterOperations {
  const bridge = options.bridge;
  const platformText = options.platformText ?? pagePlatformText;
  let logSequence = 0;

  const center = () => readUpdateCenter(store.getState());
  const write = (change: Partial<UpdateCenter>) => store.setState({ updateCenter: { ...center(), ...change } as unknown as JsonObject });
  const audit = (code: string, message: string, severity: NotificationSeverity) => {
    logSequence += 1;
    store.getState().appendConsoleLog({ id: `update:${logSequence}:${code}`, code, message, severity, title: message, lane: "audit", source: "update" });
  };
  const fail = (code: string, message: string, extra: Partial<UpdateCenter> = {}) => {
    write({ ...extra, state: "failed", error: message, reason: message });
    audit(code, message, "error");
  };
  const requireRelease = (): UpdateReleaseInfo => {
    const release = selectedRelease(center());
    if (!release) throw new Error(NO_RELEASE_SELECTED);
    return release;
  };
  const messageOf = (error: unknown, fallback: string) => (error instanceof ConsoleRefusal ? error.message : fallback);
  const block = (reasons: string[], code: string, lead: string) => {
    write({ state: "blocked", blockingReasons: reasons, reason: reasons[0], pendingConfirmation: null });
    audit(code, `${lead}${reasons.join(", ")}.`, "warning");
  };

  const recovery = async (kind: "rollback" | "repair") => {
    const release = requireRelease();
    const id = release.releaseId;
    const rollback = kind === "rollback";
    try {
      const result = rollback ? await bridge().rollbackUpdate(id) : await bridge().repairUpdate(id);
      const path = text(rollback ? result.rollbackMarkerPath : result.repairMarkerPath) ?? text(result.markerPath);
      write({
        state: "staged",
        ...(rollback ? { rollbackMarkerPath: path } : { repairMarkerPath: path }),
        pendingConfirmation: "recovery-install",
        reason: null,
        error: null,
      });
      audit(rollback ? "UPD-270" : "UPD-280", `${rollback ? "Rollback" : "Repair"} marker written for ${id}.`, "warning");
    } catch (error) {
      fail(rollback ? "UPD-560" : "UPD-570", messageOf(error, rollback ? "Update rollback preparation failed." : "Update repair preparation failed."));
    }
  };

  return {
    setUpdateChannel: (channel) => {
      write({ channel, state: "idle", releases: [], selectedReleaseId: null, reason: null, error: null });
      audit("UPD-090", `Update channel changed to ${channel}.`, "info");
    },

    selectUpdateRelease: (releaseId) => {
      const next = { ...center(), selectedReleaseId: releaseId };
      write({ selectedReleaseId: releaseId, blockingReasons: blockingReasons(store.getState(), next, selectedRelease(next)) });
    },

    checkForUpdates: async () => {
      const before = center().state;
      write({ state: "checking", progressPercent: 0, stageIndex: 0, stageLabel: "manifest", error: null });
      try {
        const request = buildCheckRequest(store.getState(), center().channel, platformText());
        const result = await bridge().checkForUpdates(request);
        const releases = (Array.isArray(result.releases) ? result.releases : []).filter(
          (r): r is UpdateReleaseInfo => !!r && typeof r === "object" && !Array.isArray(r) && typeof r.releaseId === "string",
        );
        const answered = text(result.state) ?? "failed";
        const next: UpdateCenter = { ...center(), releases, selectedReleaseId: releases[0]?.releaseId ?? null };
        const reasons = blockingReasons(store.getState(), next, releases[0] ?? null);
        const state = reasons.length > 0 && releases.length > 0 ? "blocked" : answered;
        write({
          state,
          checkedAt: text(result.checkedAt),
          serverId: text(result.serverId),
          releases,
          selectedReleaseId: next.selectedReleaseId,
          blockingReasons: reasons,
          reason: reasons[0] ?? text(result.reason),
          ...NO_RELEASE_PROGRESS,
        });
        audit("UPD-100", `Update check completed with state ${state}.`, answered === "failed" ? "error" : "info");
        return { status: "completed", result };
      } catch (error) {
        const message = error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : "Update check failed.";
        write({ state: before, error: message, stageLabel: null });
        audit("UPD-500", message, "error");
        return { status: "failed", error: message };
      }
    },

    downloadUpdate: async () => {
      const id = requireRelease().releaseId;
      write({ state: "downloading", progressPercent: 10, stageIndex: 3, stageLabel: "download" });
      audit("UPD-210", `Downloading update artifact for ${id}.`, "info");
      try {
        const result = await bridge().downloadUpdate(id);
        write({ progressPercent: 100, stagingPath: text(result.stagingPath) });
        audit("UPD-211", `Downloaded update artifact for ${id}.`, "success");
      } catch (error) {
        fail("UPD-510", messageOf(error, "Update download failed."), { progressPercent: 0 });
      }
    },

    verifyUpdate: async () => {
      const id = requireRelease().releaseId;
      write({ state: "downloading", progressPercent: 35, stageIndex: 1, stageLabel: "verify" });
      audit("UPD-220", `Verifying update artifact for ${id}.`, "info");
      try {
        const result = await bridge().verifyUpdate(id);
        if (result.checksumVerified !== true || result.signatureVerified !== true) throw new ConsoleRefusal(VERIFICATION_FAILED);
        write({ state: "verified", progressPercent: 100, stageIndex: 2, stageLabel: "verified", checksumVerified: true, signatureVerified: true });
        audit("UPD-221", `Verified update artifact for ${id}.`, "success");
      } catch (error) {
        fail("UPD-520", messageOf(error, "Update verification failed."), { checksumVerified: false, signatureVerified: false });
      }
    },

    stageUpdate: async () => {
      const id = requireRelease().releaseId;
      const now = center();
      if (!now.checksumVerified || !now.signatureVerified) {
        fail("UPD-530", STAGE_NEEDS_VERIFICATION);
        return;
      }
      try {
        const result = await bridge().stageUpdate(id);
        write({ state: "staged", progressPercent: 100, stageIndex: 3, stageLabel: "staged", stagingPath: text(result.stagingPath) });
        audit("UPD-230", `Staged update ${id}.`, "success");
      } catch (error) {
        fail("UPD-540", messageOf(error, "Update staging failed."));
      }
    },

    requestUpdateInstall: () => {
      const release = selectedRelease(center());
      const reasons = blockingReasons(store.getState(), center(), release);
      if (reasons.length > 0) {
        block(reasons, "UPD-430", "Update install blocked: ");
        return;
      }
      write({ blockingReasons: [], pendingConfirmation: release?.target === GCS_TARGET ? "restart" : "flash" });
    },

    confirmUpdateInstall: async () => {
      const release = requireRelease();
      const id = release.releaseId;
      const reasons = blockingReasons(store.getState(), center(), release);
      if (reasons.length > 0) {
        block(reasons, "UPD-431", "Confirmed update blocked: ");
        return;
      }
      write({ state: "installing", progressPercent: 25, stageIndex: 6, stageLabel: "install", pendingConfirmation: null, blockingReasons: [] });
      audit("UPD-240", `Installing update ${id}.`, "warning");
      try {
        const result = await bridge().installUpdate(id);
        if (result.restartRequired === true) write({ state: "restarting", progressPercent: 80, stageIndex: 7, stageLabel: "restart" });
        else write({ state: "idle", progressPercent: 100, stageIndex: 8, stageLabel: "complete" });
        audit("UPD-241", `Install handoff completed for ${id}.`, "success");
      } catch (error) {
        fail("UPD-550", messageOf(error, "Update installation failed."), { pendingConfirmation: null });
      }
    },

    cancelBeforeFlash: async () => {
      const id = requireRelease().releaseId;
      const result = await bridge().cancelBeforeFlash(id);
      const cancelled = result.cancelled === true;
      write({ ...(cancelled ? { state: "available" } : {}), pendingConfirmation: null });
      audit("UPD-250", `Cancel before flash ${cancelled ? "accepted" : "rejected"} for ${id}.`, "warning");
    },

    rollbackUpdate: () => recovery("rollback"),
    repairUpdate: () => recovery("repair"),

    clearCompletedUpdate: () => {
      write({
        state: "idle",
        reason: null,
        selectedReleaseId: null,
        ...NO_RELEASE_PROGRESS,
      });
      audit("UPD-260", "Cleared completed updater state.", "info");
    },
  };
}

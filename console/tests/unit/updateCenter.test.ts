import { describe, expect, it, vi } from "vitest";
import { createInPageFixture } from "../../platform/bridge/webFixture";
import type { DesktopBridge } from "../../platform/bridge/desktopBridge";
import type { JsonObject, OperationRequest } from "../../platform/bridge/records";
import {
  hostArchitecture,
  NO_RELEASE_SELECTED,
  readUpdateCenter,
  STAGE_NEEDS_VERIFICATION,
  updateCenterOperations,
  VERIFICATION_FAILED,
  type UpdateCenter,
} from "../../platform/runtime/store/updateCenter";
import { testStore } from "./storeRecords";

const DEVICE_RELEASE = { releaseId: "rel-fcu", target: "px4-fcu", component: "px4-fcu" };

// The in-page fixture's demonstration release, with single methods replaced per case.
function setup(overrides: Partial<DesktopBridge> = {}, platformText = "Linux x86_64") {
  const fixture = createInPageFixture({ scenario: null });
  const bridge: DesktopBridge = { ...fixture, ...overrides };
  const { store } = testStore(bridge);
  // Known, healthy vehicles in place of the stand-in cards.
  store.setState({ fleet: store.getState().fleet.map((c) => ({ ...c, template: false, linkState: "connected" as const, failsafe: "clear", phase: "idle" })) });
  const ops = updateCenterOperations(store, { bridge: () => bridge, platformText: () => platformText });
  const center = () => readUpdateCenter(store.getState());
  return { store, ops, center, bridge };
}

const auditCodes = (store: ReturnType<typeof setup>["store"]) =>
  store
    .getState()
    .logs.filter((l) => l.lane === "audit")
    .map((l) => l.code)
    .reverse();

describe("update center", () => {
  it("walks the demonstration release from check to a pending restart", async () => {
    const { ops, center, store } = setup();
    store.setState({ maintenanceWorkbench: { maintenanceLock: "flight-lock" } });
    expect((await ops.checkForUpdates()).status).toBe("completed");
    expect(center()).toMatchObject({ state: "available", selectedReleaseId: "rel-gcs-web-demo", serverId: "web-fallback-updater", stageLabel: null });
    await ops.downloadUpdate();
    expect(center()).toMatchObject({ state: "downloading", progressPercent: 100, stageIndex: 3, stageLabel: "download" });
    await ops.verifyUpdate();
    expect(center()).toMatchObject({ state: "verified", stageIndex: 2, checksumVerified: true, signatureVerified: true });
    await ops.stageUpdate();
    expect(center()).toMatchObject({ state: "staged", stageLabel: "staged", stagingPath: "/tmp/vantor-gcs/updater/rel-gcs-web-demo" });
    ops.requestUpdateInstall();
    expect(center()).toMatchObject({ state: "staged", pendingConfirmation: "restart" });
    await ops.confirmUpdateInstall();
    expect(center()).toMatchObject({ state: "restarting", progressPercent: 80, stageIndex: 7, stageLabel: "restart", pendingConfirmation: null });
    expect(auditCodes(store)).toEqual(["UPD-100", "UPD-210", "UPD-211", "UPD-220", "UPD-221", "UPD-230", "UPD-240", "UPD-241"]);
  });

  type CheckCase = [string, (s: ReturnType<typeof setup>) => void, JsonObject | null, Partial<UpdateCenter>];
  it.each<CheckCase>([
    [
      "a member with a lost link blocks a release the server offered",
      (s) => s.store.setState({ fleet: s.store.getState().fleet.map((c, i) => (i === 0 ? { ...c, linkState: "lost" } : c)) }),
      null,
      { state: "blocked", reason: "link-lost" },
    ],
    [
      "no releases keep the server's state even when a condition holds",
      (s) => s.store.setState({ emergencyStop: { open: true, vehicleKey: "uav", stops: {} } }),
      { state: "no-update", releases: [], reason: "up-to-date" },
      { state: "no-update", reason: "emergency-stop-flow", releases: [] },
    ],
    ["a device release needs the operator lock", () => {}, { state: "available", releases: [DEVICE_RELEASE] }, { state: "blocked", reason: "maintenance-lock-required" }],
    [
      "a device release under the operator lock stays available",
      (s) => s.store.setState({ maintenanceWorkbench: { maintenanceLock: "operator-lock" } }),
      { state: "available", releases: [DEVICE_RELEASE] },
      { state: "available", blockingReasons: [] },
    ],
    [
      "a blocked compatibility gives its reason, else the generic one",
      () => {},
      { state: "available", releases: [{ releaseId: "r", target: "gcs-desktop", compatibilityStatus: "blocked", compatibilityReason: "" }] },
      { state: "blocked", blockingReasons: ["compatibility-blocked"] },
    ],
  ])("check: %s", async (_name, arrange, answer, expected) => {
    const overrides: Partial<DesktopBridge> = answer ? { checkForUpdates: async () => answer } : {};
    const s = setup(overrides);
    arrange(s);
    await s.ops.checkForUpdates();
    expect(s.center()).toMatchObject(expected);
  });

  it("orders the blocking reasons and lists each once", async () => {
    const s = setup({ checkForUpdates: async () => ({ state: "available", releases: [DEVICE_RELEASE] }) });
    const fleet = s.store.getState().fleet;
    s.store.setState({
      fleetGroups: [{ id: "g", title: "g", connectionId: "c", vehicleKind: "uav", status: "", formation: "", commandAck: "", memberIds: [fleet[0].id, fleet[1].id], topologyMemberIds: [] }],
      selectedFleetGroupId: "g",
      fleet: fleet.map((c, i) => (i < 2 ? { ...c, linkState: "lost", phase: i === 0 ? "mission-active" : "degraded-vision" } : c)),
    });
    await s.ops.checkForUpdates();
    expect(s.center().blockingReasons).toEqual(["mission-active", "link-lost", "unsafe-degraded-state", "maintenance-lock-required"]);
  });

  it("fails a verification with one flag false and then stages nothing", async () => {
    const stage = vi.fn(async () => ({ stagingPath: "/never" }));
    const s = setup({ verifyUpdate: async () => ({ checksumVerified: true, signatureVerified: false }), stageUpdate: stage });
    await s.ops.checkForUpdates();
    await s.ops.verifyUpdate();
    expect(s.center()).toMatchObject({ state: "failed", error: VERIFICATION_FAILED, reason: VERIFICATION_FAILED, checksumVerified: false, signatureVerified: false });
    await s.ops.stageUpdate();
    expect(stage).not.toHaveBeenCalled();
    expect(s.center()).toMatchObject({ state: "failed", error: STAGE_NEEDS_VERIFICATION });
    expect(auditCodes(s.store).slice(-2)).toEqual(["UPD-520", "UPD-530"]);
  });

  it.each<[string, Partial<DesktopBridge>, () => Promise<void>, string, string]>([
    ["download", { downloadUpdate: async () => Promise.reject("disk full at /secret") }, () => Promise.resolve(), "Update download failed.", "UPD-510"],
    ["install", { installUpdate: async () => Promise.reject(new Error("host says no")) }, () => Promise.resolve(), "Update installation failed.", "UPD-550"],
    ["rollback", { rollbackUpdate: async () => Promise.reject(new Error("x")) }, () => Promise.resolve(), "Update rollback preparation failed.", "UPD-560"],
  ])("a host failure of %s is replaced by the step's own text", async (step, overrides, _unused, message, code) => {
    const s = setup(overrides);
    await s.ops.checkForUpdates();
    if (step === "download") await s.ops.downloadUpdate();
    if (step === "install") await s.ops.confirmUpdateInstall();
    if (step === "rollback") await s.ops.rollbackUpdate();
    expect(s.center()).toMatchObject({ state: "failed", error: message, reason: message });
    expect(auditCodes(s.store).at(-1)).toBe(code);
  });

  it("without a release the release steps fail at once and change nothing", async () => {
    const s = setup();
    const before = s.center();
    const logs = s.store.getState().logs.length;
    for (const step of [s.ops.downloadUpdate, s.ops.verifyUpdate, s.ops.stageUpdate, s.ops.confirmUpdateInstall, s.ops.cancelBeforeFlash, s.ops.rollbackUpdate, s.ops.repairUpdate]) {
      await expect(step()).rejects.toThrow(NO_RELEASE_SELECTED);
    }
    expect(s.center()).toEqual(before);
    expect(s.store.getState().logs.length).toBe(logs);
    s.ops.requestUpdateInstall();
    expect(s.center()).toMatchObject({ state: "blocked", reason: "maintenance-lock-required", pendingConfirmation: null });
  });

  it("a failed check restores the state it found", async () => {
    const s = setup({ checkForUpdates: async () => Promise.reject(new Error("offline")) });
    s.ops.clearCompletedUpdate();
    const outcome = await s.ops.checkForUpdates();
    expect(outcome).toEqual({ status: "failed", error: "offline" });
    expect(s.center()).toMatchObject({ state: "idle", error: "offline", stageLabel: null });
  });

  it("recovery and cancel: rollback waits for a recovery install, cancel returns to available", async () => {
    const s = setup();
    await s.ops.checkForUpdates();
    await s.ops.repairUpdate();
    expect(s.center()).toMatchObject({ state: "staged", pendingConfirmation: "recovery-install", repairMarkerPath: "/tmp/vantor-gcs/updater/plans/rel-gcs-web-demo.repair.json" });
    await s.ops.cancelBeforeFlash();
    expect(s.center()).toMatchObject({ state: "available", pendingConfirmation: null });
    s.ops.setUpdateChannel("beta");
    expect(s.center()).toMatchObject({ state: "idle", channel: "beta", releases: [], selectedReleaseId: null });
    expect(s.store.getState().logs[0].message).toBe("Update channel changed to beta.");
  });

  it.each([
    ["Linux x86_64", "x86_64"],
    ["Linux aarch64", "arm64"],
    ["MacIntel", "x86_64"],
    ["Win64 x64", "x86_64"],
    ["Linux armv8l arm64", "arm64"],
  ])("the check request names this machine's processor (%s)", async (platformText, arch) => {
    let sent: OperationRequest | null = null;
    const s = setup({ checkForUpdates: async (request) => ((sent = request), { state: "no-update", releases: [] }) }, platformText);
    await s.ops.checkForUpdates();
    expect(hostArchitecture(platformText)).toBe(arch);
    expect(sent).toMatchObject({ arch, channel: "stable", clientId: "vantor-gcs-web", fleetId: "", runtimeMode: "web" });
    expect((sent as unknown as { selectedDevices: JsonObject[] }).selectedDevices[0]).toEqual({ target: "gcs-desktop", component: "gcs-desktop", version: "web" });
  });
});
